/* rbus_cfs end to end: zip segments made with the zip tool, announced on the FIFO as
 * rbus_fifo_dr announces them, assembled, checked with md5sum and placed; outcome lines,
 * tracker lines, restart from the pool file, links inside zips, exit statuses. */
#include "cfs_test_harness.h"

#include <ctime>

using namespace cfs_test;

namespace {

long now()
{
    return static_cast<long>(time(nullptr));
}

/* The first line that begins with `prefix`. */
std::string line_with(const std::vector<std::string> &lines, const std::string &prefix)
{
    for (auto &l : lines)
        if (l.compare(0, prefix.size(), prefix) == 0)
            return l;
    return "";
}

bool ends_with(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

int32_t le32(const std::string &bytes, size_t off)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--)
        v = (v << 8) | static_cast<unsigned char>(bytes[off + i]);
    return static_cast<int32_t>(v);
}

uint16_t le16(const std::string &bytes, size_t off)
{
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[off]) | (static_cast<unsigned char>(bytes[off + 1]) << 8));
}

void put_le32(std::string &bytes, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        bytes[off + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

/* A segment whose piece is `piece_bytes` zeros (a sparse file: nothing big on disk; the zip
 * itself is about a thousandth of it), at {root}/{session}/{rev}/{segment}.zip. */
std::string make_zero_zip(Board &b, const std::string &session, int rev, const std::string &segment,
                          uint64_t piece_bytes, const std::string &meta)
{
    std::string st = b.stage + "/zero" + std::to_string(b.stage_count++);
    mkdir(st.c_str(), 0755);
    EXPECT_EQ(run({"truncate", "-s", std::to_string(piece_bytes), st + "/" + segment}), 0);
    write_file(st + "/" + segment + ".meta", meta);
    std::string folder = b.root + "/" + session + "/" + std::to_string(rev);
    run({"mkdir", "-p", folder});
    std::string zip = folder + "/" + segment + ".zip";
    EXPECT_EQ(run({"zip", "-q", "-j", zip, st + "/" + segment, st + "/" + segment + ".meta"}), 0);
    unlink((st + "/" + segment).c_str());
    return zip;
}

/* Makes the zip declare `size` bytes for the entry `name`, in its central directory and its
 * local header: a zip that lies about what it unpacks to. */
void lie_about_size(const std::string &zip, const std::string &name, uint32_t size)
{
    std::string z = read_file(zip);
    ASSERT_GE(z.size(), 22u);
    size_t end = z.size() - 22; /* the zip tool writes no comment */
    ASSERT_EQ(static_cast<uint32_t>(le32(z, end)), 0x06054b50u);
    size_t p = static_cast<uint32_t>(le32(z, end + 16));
    int patched = 0;
    for (int i = 0, n = le16(z, end + 10); i < n; i++) {
        ASSERT_EQ(static_cast<uint32_t>(le32(z, p)), 0x02014b50u);
        size_t name_len = le16(z, p + 28), rest = le16(z, p + 30) + le16(z, p + 32);
        if (z.compare(p + 46, name_len, name) == 0) {
            put_le32(z, p + 24, size);
            size_t local = static_cast<uint32_t>(le32(z, p + 42));
            ASSERT_EQ(static_cast<uint32_t>(le32(z, local)), 0x04034b50u);
            put_le32(z, local + 22, size);
            patched++;
        }
        p += 46 + name_len + rest;
    }
    ASSERT_EQ(patched, 1);
    write_file(zip, z);
}

/* "<session>,<seconds>,<dest>" with a plausible time. */
void expect_outcome_line(const std::string &line, const std::string &session, const std::string &dest)
{
    size_t c1 = line.find(','), c2 = line.find(',', c1 + 1);
    ASSERT_NE(c2, std::string::npos) << line;
    EXPECT_EQ(line.substr(0, c1), session);
    long t = std::stol(line.substr(c1 + 1, c2 - c1 - 1));
    EXPECT_LE(std::labs(t - now()), 120) << line;
    EXPECT_EQ(line.substr(c2 + 1), dest);
}

struct Delivery {
    Board &b;
    std::string session;
    std::string file_name;
    std::string content;
    std::vector<Board::Piece> pieces;
    std::string dest;

    Delivery(Board &board, const std::string &tag, long deadline, int n, size_t size, unsigned seed,
             const std::string &name = "movie.ts", const std::string &dest_folder = "")
        : b(board), session(Board::session_name(tag, deadline)), file_name(name)
    {
        content = random_bytes(size, seed);
        std::string src = b.dir / ("source-" + tag);
        write_file(src, content);
        std::string folder = dest_folder.empty() ? b.dest + "/ads" : dest_folder;
        dest = folder + "/" + name;
        pieces = Board::cut(content, n, name, folder, md5_of(src));
    }
    std::string segment(int i) const { return file_name + ".seg" + std::to_string(i); }
    std::string zip(int rev, int i, const std::map<std::string, std::string> &links = {})
    {
        return b.make_zip(session, rev, segment(i), pieces[i], links);
    }
};

} // namespace

TEST(RbusCfs, AssemblesOutOfOrderSegmentsFromCarouselRevisions)
{
    Board b;
    Delivery d(b, "a", now() + 3600, 4, 200 * 1024 + 123, 1);
    std::vector<std::string> zips;
    {
        Cfs cfs(b);
        /* revision 1: pieces 2 and 0; revision 2: 2 again, then 3; revision 3: 1 (completes);
         * revision 4: 0 once more, after the outcome */
        const int order[][2] = {{1, 2}, {1, 0}, {2, 2}, {2, 3}, {3, 1}, {4, 0}};
        for (auto &o : order) {
            zips.push_back(d.zip(o[0], o[1]));
            cfs.send(zips.back());
        }
        EXPECT_EQ(cfs.finish(), 0);
    }
    ASSERT_TRUE(exists(d.dest));
    EXPECT_TRUE(read_file(d.dest) == d.content) << "placed file differs from the source";
    std::string src = b.dir / "source-a";
    EXPECT_EQ(run({"cmp", src, d.dest}), 0);

    auto over = lines_of(b.over);
    ASSERT_EQ(over.size(), 1u);
    expect_outcome_line(over[0], d.session, d.dest);
    EXPECT_TRUE(lines_of(b.fail).empty());
    EXPECT_FALSE(exists(b.hold(d.session)));
    for (auto &z : zips)
        EXPECT_FALSE(exists(z)) << z;

    auto t = b.tracker_lines();
    EXPECT_EQ(count_containing(t, "CFSNFLNT D"), 6);
    EXPECT_EQ(count_containing(t, "CFSNFLRM D"), 6);
    EXPECT_EQ(count_containing(t, "CFSNUNZP D"), 4);  /* the repeated piece 2 is only removed */
    EXPECT_EQ(count_containing(t, "CFSNMETA D"), 1);
    EXPECT_EQ(count_containing(t, "CFSNBGNS D"), 1);
    EXPECT_EQ(count_containing(t, "CFSNIGFF D"), 1);
    EXPECT_EQ(count_containing(t, "CFSNMD5C I"), 1);
    EXPECT_TRUE(ends_with(line_with(t, "CFSNMD5C I"), " " + d.session + " 1")) << "checksum passed";
    EXPECT_EQ(count_containing(t, "CFSNDTCR I"), 1);
    EXPECT_EQ(count_containing(t, "CFSAALCM I"), 1);
}

TEST(RbusCfs, CorruptedSegmentFailsTheSessionAndPlacesNothing)
{
    Board b;
    Delivery d(b, "bad", now() + 3600, 3, 50000, 2);
    d.pieces[1].bytes[100] ^= 0x5a;
    {
        Cfs cfs(b);
        for (int i = 0; i < 3; i++)
            cfs.send(d.zip(1, i));
        cfs.send(d.zip(2, 0)); /* a later revision: dropped, no second outcome */
        EXPECT_EQ(cfs.finish(), 0);
    }
    EXPECT_FALSE(exists(d.dest));
    auto fail = lines_of(b.fail);
    ASSERT_EQ(fail.size(), 1u);
    expect_outcome_line(fail[0], d.session, d.dest);
    EXPECT_TRUE(lines_of(b.over).empty());
    EXPECT_FALSE(exists(b.hold(d.session)));
    auto t = b.tracker_lines();
    EXPECT_EQ(count_containing(t, "CFSNMD5C I"), 1);
    EXPECT_TRUE(ends_with(line_with(t, "CFSNMD5C I"), " " + d.session + " 0")) << "checksum failed";
    EXPECT_EQ(count_containing(t, "CFSNIGFF D"), 1);
}

TEST(RbusCfs, BrokenZipIsNotCountedAndALaterRevisionCompletes)
{
    Board b;
    Delivery d(b, "trunc", now() + 3600, 2, 30000, 3);
    {
        Cfs cfs(b);
        std::string z = d.zip(1, 0);
        std::string bytes = read_file(z);
        write_file(z, bytes.substr(0, bytes.size() / 2));
        cfs.send(z);
        cfs.send(d.zip(1, 1));
        cfs.send(d.zip(2, 0));
        EXPECT_EQ(cfs.finish(), 0);
    }
    EXPECT_TRUE(read_file(d.dest) == d.content) << "placed file differs from the source";
    EXPECT_EQ(lines_of(b.over).size(), 1u);
    EXPECT_TRUE(lines_of(b.fail).empty());
    EXPECT_EQ(count_containing(b.tracker_lines(), "CFSNUZFL D"), 1);
}

TEST(RbusCfs, LateSegmentEndsTheExpiredSessionWithItsFailLine)
{
    Board b;
    b.env["ROVABUS_ROVA_CFS_C_QNC_2_ROVA_XFER_DELAY"] = "1";
    long deadline = now() + 2;
    Delivery d(b, "late", deadline, 2, 20000, 4);
    std::string late_zip;
    {
        Cfs cfs(b);
        cfs.send(d.zip(1, 0));
        while (now() < deadline + 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        late_zip = d.zip(1, 1);
        cfs.send(late_zip);
        EXPECT_EQ(cfs.finish(), 0);
    }
    EXPECT_FALSE(exists(late_zip)) << "a late zip is removed";
    EXPECT_FALSE(exists(d.dest));
    auto fail = lines_of(b.fail);
    ASSERT_EQ(fail.size(), 1u);
    expect_outcome_line(fail[0], d.session, d.dest);
    EXPECT_FALSE(exists(b.hold(d.session)));
    EXPECT_FALSE(exists(b.root + "/" + d.session));
    auto t = b.tracker_lines();
    EXPECT_EQ(count_containing(t, "CFSNIGLT E"), 1);
    EXPECT_EQ(count_containing(t, "CFSNENDS D"), 1);
    EXPECT_TRUE(rbus_test::read_file(b.log).find("error=too late") != std::string::npos);
}

TEST(RbusCfs, CancelInTimeWritesCancelAndFailLinesAndRemovesTheSession)
{
    Board b;
    Delivery d(b, "cnl", now() + 3600, 2, 20000, 5);
    Delivery late(b, "cnllate", now() - 100, 2, 1000, 6);
    std::string partial, late_partial;
    {
        Cfs cfs(b);
        cfs.send(d.zip(1, 0));
        partial = d.zip(1, 1);
        cfs.send("   CANCEL " + partial); /* blanks before the word are trimmed */
        late_partial = late.zip(1, 0);
        cfs.send("CANCEL " + late_partial);
        EXPECT_EQ(cfs.finish(), 0);
    }
    auto cancel = lines_of(b.cancel);
    ASSERT_EQ(cancel.size(), 1u);
    expect_outcome_line(cancel[0], d.session, d.dest);
    auto fail = lines_of(b.fail);
    ASSERT_EQ(fail.size(), 1u);
    expect_outcome_line(fail[0], d.session, d.dest);
    EXPECT_FALSE(exists(partial));
    EXPECT_FALSE(exists(b.root + "/" + d.session));
    EXPECT_FALSE(exists(b.hold(d.session)));
    EXPECT_FALSE(exists(d.dest));
    EXPECT_TRUE(exists(late_partial)) << "a cancel too late removes nothing";
    auto t = b.tracker_lines();
    EXPECT_EQ(count_containing(t, "CFSNCNCL D"), 2);
    EXPECT_EQ(count_containing(t, "CFSNDLDN I"), 1);
    EXPECT_EQ(count_containing(t, "CFSNIGLT E"), 1);
}

TEST(RbusCfs, RestartPicksSessionsUpFromThePoolFile)
{
    Board b;
    long deadline = now() + 3600;
    Delivery d(b, "rst", deadline, 3, 90000, 7);
    {
        Cfs cfs(b);
        cfs.send(d.zip(1, 0));
        cfs.send(d.zip(1, 1));
        EXPECT_EQ(cfs.finish(), 0);
    }
    EXPECT_FALSE(exists(d.dest));
    std::string pool = read_file(b.pool);
    ASSERT_EQ(pool.size(), 4u * 928 + 1);
    /* record 0 as the board's 32-bit builds wrote it */
    EXPECT_EQ(le32(pool, 0), 1);
    EXPECT_EQ(std::string(pool.c_str() + 800), d.session);
    EXPECT_EQ(le32(pool, 784), 3);
    EXPECT_EQ(le32(pool, 788), 2);
    EXPECT_EQ(le32(pool, 892), deadline);
    EXPECT_EQ(std::string(pool.c_str() + 4), d.dest);
    EXPECT_EQ(pool.substr(896, 32), std::string(32, '\0'));
    EXPECT_EQ(le32(pool, 928), 0) << "record 1 is free";

    /* A stop between counting a piece and making its marker leaves the count one too high. */
    pool[788] = 3;
    write_file(b.pool, pool);
    /* The last piece was stored but never announced before the stop: the start-up walk takes it. */
    d.zip(2, 2);
    {
        Cfs cfs(b);
        EXPECT_EQ(cfs.finish(), 0);
    }
    EXPECT_TRUE(read_file(d.dest) == d.content) << "placed file differs from the source";
    auto over = lines_of(b.over);
    ASSERT_EQ(over.size(), 1u);
    expect_outcome_line(over[0], d.session, d.dest);
    std::string log = read_file(b.log);
    EXPECT_NE(log.find("Mismatch in current number of files:3 and segment processed files:2 for session " +
                       d.session + ". Making amends!"),
              std::string::npos);
    auto t = b.tracker_lines();
    EXPECT_EQ(count_containing(t, "CFSALDCM I"), 1);
    EXPECT_EQ(count_containing(t, "CFSNDGHB I"), 2);
}

TEST(RbusCfs, StartUpRemovesSessionFoldersWithoutARecord)
{
    Board b;
    Delivery stale(b, "gone", now() - 1000, 1, 100, 8);
    std::string z = stale.zip(1, 0);
    run({"mkdir", "-p", b.root + "/" + stale.session + "/0", b.hold(stale.session)});
    {
        Cfs cfs(b);
        EXPECT_EQ(cfs.finish(), 0);
    }
    EXPECT_FALSE(exists(z));
    EXPECT_FALSE(exists(b.root + "/" + stale.session));
    EXPECT_FALSE(exists(b.hold(stale.session)));
    EXPECT_TRUE(exists(b.root + "/hold")) << "the hold folders' parent is not a session";
    EXPECT_EQ(count_containing(b.tracker_lines(), "CFSNRMDR I"), 1);
}

/* unzip restores symbolic links; none may be followed. Each case ends its session with the
 * fail line, places nothing and leaves the file the link points to untouched. */
TEST(RbusCfs, LinksInsideZipsAreNeverFollowed)
{
    struct Case {
        const char *what;
        int pieces;
        std::string link_name; /* "" : the piece itself; "@meta": the metadata */
    };
    const Case cases[] = {
        {"piece read through a link", 1, ""},
        {"metadata read through a link", 1, "@meta"},
        {"temporary file written through a link", 2, "movie.ts"},
        {"checksum list written through a link", 1, "checksum.md5"},
        {"link in a sub-folder", 1, "sub/x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Board b;
        Delivery d(b, "lnk", now() + 3600, c.pieces, 4000, 9);
        std::string secret = b.dir / "secret.txt";
        std::string victim_text = "secret of the box\n";
        write_file(secret, victim_text);
        if (c.link_name.empty()) {
            /* the metadata announces the secret's own checksum: read through the link, the
             * secret would pass the check and land at the destination */
            d.pieces[0].meta = "movie.ts " + std::to_string(victim_text.size()) + " " + b.dest + "/ads 0 1 0 " +
                               md5_of(secret) + "\n";
        }
        std::map<std::string, std::string> links;
        std::string zip;
        if (c.link_name.empty()) {
            links[d.segment(0)] = secret;
        } else if (c.link_name == "@meta") {
            std::string fake_meta = b.dir / "fake.meta";
            write_file(fake_meta, d.pieces[0].meta);
            links[d.segment(0) + ".meta"] = fake_meta;
        } else if (c.link_name == "sub/x") {
            links["sub/x"] = secret;
        } else {
            links[c.link_name] = secret;
        }
        {
            Cfs cfs(b);
            std::string st = b.stage + "/L";
            mkdir(st.c_str(), 0755);
            /* the zip tool stores a link in place of a file of the same name */
            std::vector<std::string> args = {"zip", "-q", "-j", "-y"};
            std::string folder = b.root + "/" + d.session + "/1";
            run({"mkdir", "-p", folder});
            zip = folder + "/" + d.segment(0) + ".zip";
            args.push_back(zip);
            for (std::string f : {d.segment(0), d.segment(0) + ".meta"}) {
                if (!links.count(f))
                    write_file(st + "/" + f, f == d.segment(0) ? d.pieces[0].bytes : d.pieces[0].meta);
            }
            mkdir((st + "/sub").c_str(), 0755);
            for (auto &l : links)
                ASSERT_EQ(symlink(l.second.c_str(), (st + "/" + l.first).c_str()), 0);
            if (c.link_name == "sub/x") {
                /* the link is stored below a folder of the zip */
                EXPECT_EQ(run({"sh", "-c", "cd '" + st + "' && zip -q -r -y '" + zip + "' '" + d.segment(0) + "' '" +
                                              d.segment(0) + ".meta' sub"}),
                          0);
            } else {
                args.push_back(st + "/" + d.segment(0));
                args.push_back(st + "/" + d.segment(0) + ".meta");
                for (auto &l : links)
                    if (l.first != d.segment(0) && l.first != d.segment(0) + ".meta")
                        args.push_back(st + "/" + l.first);
                ASSERT_EQ(run(args), 0);
            }
            cfs.send(zip);
            if (c.pieces > 1)
                cfs.send(d.zip(2, 1));
            EXPECT_EQ(cfs.finish(), 0);
        }
        EXPECT_EQ(read_file(secret), victim_text);
        EXPECT_FALSE(exists(d.dest));
        EXPECT_FALSE(exists(b.dest));
        auto fail = lines_of(b.fail);
        EXPECT_EQ(fail.size(), 1u);
        if (!fail.empty()) {
            EXPECT_EQ(fail[0].substr(0, d.session.size()), d.session);
        }
        EXPECT_TRUE(lines_of(b.over).empty());
        EXPECT_FALSE(exists(b.hold(d.session)));
        EXPECT_FALSE(exists(zip));
        EXPECT_NE(read_file(b.log).find(" a symbolic link ("), std::string::npos);
    }
}

/* A segment may unpack only to what its metadata declares (the file's size, besides the
 * metadata itself) and to what its hold folder has room for. Each case is caught before the
 * piece is written past that (a zip bomb of 200 MB, the same bomb declaring 5 bytes, a piece
 * larger than the hold disk): the session ends with its fail line, the hold folder goes,
 * nothing is placed, and a later segment of the session is only dropped. */
TEST(RbusCfs, SegmentsThatWouldUnpackPastTheirBoundsFailTheirSession)
{
    struct Case {
        const char *what;
        uint64_t piece_bytes; /* zeros */
        long declared;        /* the file size the metadata declares */
        bool lie;             /* the zip declares the piece at that size too */
        size_t hold_disk;     /* bytes; 0: the machine's own disk */
        bool metadata_read;   /* before the refusal: the fail line names the file */
        const char *log;
    };
    const Case cases[] = {
        {"200 MB for a 5-byte file", 200u << 20, 5, false, 0, true, "more than the file size 5 it declares"},
        {"the same, the zip declaring 5 bytes", 200u << 20, 5, true, 0, true,
         "unpacked its piece past the file size 5 it declares"},
        {"2 MB on a hold disk of 1 MB", 2u << 20, 2 << 20, false, 1u << 20, false, "bytes free in"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.hold_disk && !can_give_small_hold_disk()) {
            ADD_FAILURE() << "no right to mount a small disk for the hold folders here";
            continue;
        }
        Board b;
        b.hold_disk_bytes = c.hold_disk;
        const std::string session = Board::session_name("big", now() + 3600), seg = "movie.ts.seg0";
        const std::string meta =
            "movie.ts " + std::to_string(c.declared) + " " + b.dest + "/ads 0 2 0 " + std::string(32, 'a') + "\n";
        std::string zip, later;
        {
            Cfs cfs(b);
            zip = make_zero_zip(b, session, 1, seg, c.piece_bytes, meta);
            if (c.lie)
                lie_about_size(zip, seg, static_cast<uint32_t>(c.declared));
            cfs.send(zip);
            later = make_zero_zip(b, session, 2, "movie.ts.seg1", 3, meta);
            cfs.send(later);
            EXPECT_EQ(cfs.finish(), 0);
        }
        auto fail = lines_of(b.fail);
        ASSERT_EQ(fail.size(), 1u);
        expect_outcome_line(fail[0], session, c.metadata_read ? b.dest + "/ads/movie.ts" : "");
        EXPECT_TRUE(lines_of(b.over).empty());
        EXPECT_FALSE(exists(b.dest));
        EXPECT_FALSE(exists(b.hold(session)));
        EXPECT_FALSE(exists(zip));
        EXPECT_FALSE(exists(later));
        auto t = b.tracker_lines();
        EXPECT_EQ(count_containing(t, "CFSNUNZP"), 0) << "no piece was taken";
        EXPECT_EQ(count_containing(t, "CFSNDTCR I"), 1);
        EXPECT_EQ(count_containing(t, "CFSNIGFF D"), 1) << "the later segment is only dropped";
        EXPECT_NE(read_file(b.log).find(c.log), std::string::npos);
    }
}

TEST(RbusCfs, NamesFromOutsideNeverReachAShell)
{
    Board b;
    const std::string tag = "x;touch pwned1;$(touch pwned2)`touch pwned3`|touch pwned6";
    const std::string name = "f;touch${IFS}pwned4;'\"&";
    const std::string folder = b.dest + "/$(touch${IFS}pwned5)"; /* no blank: metadata fields */
    Delivery d(b, tag, now() + 3600, 2, 5000, 10, name, folder);
    ASSERT_LE(d.session.size(), 88u);
    {
        Cfs cfs(b);
        cfs.send(d.zip(1, 0));
        cfs.send(d.zip(1, 1));
        EXPECT_EQ(cfs.finish(), 0);
    }
    EXPECT_TRUE(read_file(d.dest) == d.content) << "placed file differs from the source";
    for (int i = 1; i <= 6; i++) {
        std::string p = "pwned" + std::to_string(i);
        EXPECT_FALSE(exists(b.work + "/" + p)) << p;
        EXPECT_FALSE(exists(b.root + "/" + p)) << p;
    }
    auto over = lines_of(b.over);
    ASSERT_EQ(over.size(), 1u);
    expect_outcome_line(over[0], d.session, d.dest);
}

TEST(RbusCfs, StartUpFailuresEndWithTheirStatus)
{
    struct Case {
        const char *what;
        const char *var;
        const char *value; /* null: unset */
        int status;
    };
    const Case cases[] = {
        {"xfer delay reads as 0", "ROVABUS_ROVA_CFS_C_QNC_2_ROVA_XFER_DELAY", "abc", 6},
        {"alloc quanta reads as 0", "ROVABUS_ROVA_CFS_C_SESSION_ALLOC_QUANTA", "0", 5},
        {"pool file is a folder", "ROVABUS_ROVA_CFS_C_SESSION_ON_DISK", "@dir", 8},
        {"pool file missing", "ROVABUS_ROVA_CFS_C_SESSION_ON_DISK", "@missing", 8},
        {"mandatory variable missing", "ROVABUS_ROVA_CFS_C_DROP_INPUT", nullptr, 3},
        {"tracker cannot be opened", "ROVABUS_ROVA_TRACKER_PATH", "@missing/tracker", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Board b;
        if (!c.value)
            b.env.erase(c.var);
        else if (!strcmp(c.value, "@dir"))
            b.env[c.var] = b.dir.path();
        else if (!strncmp(c.value, "@missing", 8))
            b.env[c.var] = b.dir / ("nothing" + std::string(c.value + 8));
        else
            b.env[c.var] = c.value;
        Cfs cfs(b);
        EXPECT_EQ(cfs.wait_exit(), c.status);
        EXPECT_FALSE(exists(b.fifo));
    }
}

TEST(RbusCfs, ShortPoolFileStopsTheProgram)
{
    Board b;
    write_file(b.pool, std::string(500, '\0'));
    Cfs cfs(b);
    int status = cfs.wait_exit();
    EXPECT_NE(status, 0);
    EXPECT_NE(read_file(b.log).find("mmapA_load failed,status=6"), std::string::npos);
}

TEST(RbusCfs, FifoIsPrivateAndLinesAreFiltered)
{
    Board b;
    Delivery d(b, "drop", now() + 3600, 1, 100, 11);
    {
        Cfs cfs(b);
        ASSERT_TRUE(cfs.connect());
        struct stat st;
        ASSERT_EQ(stat(b.fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0660u);
        cfs.send("__TERMINATE__");
        cfs.send("");
        cfs.send(b.root + "/notazip.txt");
        EXPECT_EQ(cfs.finish(), 0);
    }
    EXPECT_FALSE(exists(b.fifo)) << "removed at teardown";
    EXPECT_EQ(count_containing(b.tracker_lines(), "CFSNFLNT"), 0);
    EXPECT_NE(read_file(b.log).find("Ignoring (" + b.root + "/notazip.txt) which is not a .zip file"),
              std::string::npos);
    EXPECT_NE(read_file(b.log).find("request to end"), std::string::npos);

    b.env["ROVABUS_ROVA_CFS_C_DROP_INPUT"] = "1";
    std::string z;
    {
        Cfs cfs(b);
        z = d.zip(1, 0); /* after the start-up walk, which takes every zip it finds */
        cfs.send(z);
        EXPECT_EQ(cfs.finish(), 0);
    }
    EXPECT_TRUE(exists(z)) << "dropped lines are not processed";
    EXPECT_EQ(count_containing(b.tracker_lines(), "CFSNFLNT"), 0);

    Cfs hung(b);
    EXPECT_EQ(hung.hangup(), 10) << "the writer went away without the end record";
}

TEST(RbusCfs, SignalEndsWithStatus21AndKeepsThePool)
{
    Board b;
    Delivery d(b, "sig", now() + 3600, 2, 1000, 12);
    Cfs cfs(b);
    cfs.send(d.zip(1, 0));
    /* the record is taken once the zip is gone */
    for (int i = 0; i < 1000 && exists(b.root + "/" + d.session + "/1/" + d.segment(0) + ".zip"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kill(cfs.pid(), SIGTERM);
    EXPECT_EQ(cfs.wait_exit(), 21);
    std::string pool = read_file(b.pool);
    ASSERT_EQ(pool.size(), 4u * 928 + 1);
    EXPECT_EQ(le32(pool, 0), 1);
    EXPECT_EQ(le32(pool, 788), 1);
    EXPECT_NE(read_file(b.log).find("BACKTRACE> "), std::string::npos);
    EXPECT_NE(read_file(b.log).find("Cleanly closing for signal (15)"), std::string::npos);
}
