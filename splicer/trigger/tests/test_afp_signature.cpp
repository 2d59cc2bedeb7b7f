#include "afp_test_support.h"
#include "audio_fingerprint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sys/stat.h>

using namespace afp_test;

namespace {

struct GenDeleter {
    void operator()(afp_gen_ctx_t *g) const { audio_fingerprint_deinit(g); }
};
using Gen = std::unique_ptr<afp_gen_ctx_t, GenDeleter>;

void write_file(const std::string &path, const std::string &text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
}

bool log_has(const std::string &text)
{
    for (const std::string &l : captured_log())
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

std::string log_text()
{
    std::string s;
    for (const std::string &l : captured_log())
        s += l + "\n";
    return s;
}

/* n frames of words: frame f is {f, 1000 + f, 2000 + f}. */
std::string word_lines(int frames, int first = 0)
{
    std::string s;
    for (int f = first; f < first + frames; f++)
        s += std::to_string(f) + " " + std::to_string(1000 + f) + " " + std::to_string(2000 + f) + "\n";
    return s;
}

struct Header {
    afp_sig_header_t rec;
    int rc;
    long pos;
    std::string rest;
};

Header parse(const std::string &text, const char *version = kVersion)
{
    TempDir d;
    write_file(d.file("h"), text);
    FILE *f = fopen(d.file("h").c_str(), "r");
    Header h;
    h.rc = read_fp_header(f, &h.rec, capture_log, version);
    h.pos = ftell(f);
    char line[256] = "";
    if (fgets(line, sizeof line, f))
        h.rest = line;
    fclose(f);
    return h;
}

} // namespace

TEST(AfpSignatureHeader, KeysAndTheEndOfTheHeader)
{
    Header h = parse("signature_name=NEWS9\n"
                     "signature_type=reference\n"
                     "duration=30000\n"
                     "version=ROVA_AFP_SIG_2.1\n"
                     "vwm_promo_id=42\n"
                     "awm_noise_seed=4000000000\n"
                     "low_db_flag=1\n"
                     "ref_afp_offset_from_promo_start=240\n"
                     "==unknown_key==value\n"
                     "1 2 3\n");
    EXPECT_EQ(h.rc, 1);
    EXPECT_STREQ(h.rec.signature_name, "NEWS9\n"); /* values keep their line feed */
    EXPECT_EQ(h.rec.duration, 30000u);
    EXPECT_STREQ(h.rec.version, kVersion);
    EXPECT_EQ(h.rec.vwm_promo_id, 42u);
    EXPECT_EQ(h.rec.awm_noise_seed, 4000000000u);
    EXPECT_EQ(h.rec.low_db_flag, 1u);
    EXPECT_EQ(h.rec.ref_offset, 240u);
    EXPECT_EQ(h.rest, "1 2 3\n"); /* the first word line is not consumed */

    struct Case {
        const char *text;
        int rc;
        const char *rest;
    } cases[] = {
        /* CR LF after reference: not a reference, so an index file */
        {"signature_type=reference\r\n1 2 3\n", 0, "1 2 3\n"},
        {"signature_type=Reference\n1 2 3\n", 0, "1 2 3\n"},
        /* an empty value ends the header */
        {"signature_type=reference\nduration=\nversion=x\n", 1, "duration=\n"},
        {"signature_type=reference\nduration=", 1, "duration="},
        /* no equals sign after the key */
        {"signature_type=reference\nduration\n", 1, "duration\n"},
        /* leading equals signs are skipped, the value ends at the next one */
        {"==signature_type===reference\n1 2 3\n", 1, "1 2 3\n"},
        {"signature_type=reference=more\n\n", 0, "\n"},
        {"", 0, ""},
    };
    for (const Case &c : cases) {
        Header r = parse(c.text);
        EXPECT_EQ(r.rc, c.rc) << c.text;
        EXPECT_EQ(r.rest, c.rest) << c.text;
    }
}

TEST(AfpSignatureHeader, VersionMustMatchByteForByte)
{
    captured_log().clear();
    Header h = parse("signature_name=NEWS9\nversion=ROVA_AFP_SIG_2.0\nsignature_type=reference\n");
    EXPECT_EQ(h.rc, -1);
    EXPECT_TRUE(log_has("Version in signature file NEWS9\n does not match the current ROVA/DVR release "
                        "requirement. Version ROVA_AFP_SIG_2.1\n required"))
        << log_text();
    EXPECT_EQ(h.rest, "signature_type=reference\n"); /* reading stopped at the version line */
    /* a version file whose only line has no line feed never matches */
    EXPECT_EQ(parse("version=ROVA_AFP_SIG_2.1\n", "ROVA_AFP_SIG_2.1").rc, -1);
    EXPECT_EQ(parse("version=ROVA_AFP_SIG_2.1\n", "ROVA_AFP_SIG_2.1\n").rc, 0);
    EXPECT_EQ(parse("version=ROVA_AFP_SIG_2.1\r\n", "ROVA_AFP_SIG_2.1\n").rc, -1);
}

class AfpSignatureLoad : public ::testing::Test {
protected:
    TempDir dir;
    afp_gen_params_t params = default_params();
    Gen gen;

    void SetUp() override
    {
        for (int t = 0; t < AFP_MAX_TRACKS; t++)
            params.track_sig_map[t] = -1;
        params.track_sig_map[2] = 1;
        params.track_sig_map[31] = 0;
        gen.reset(audio_fingerprint_init(&params));
        ASSERT_TRUE(gen);
        captured_log().clear();
    }

    std::string header(const std::string &type = "reference", int duration = 30000)
    {
        return "signature_name=S\nsignature_type=" + type + "\nduration=" + std::to_string(duration) +
               "\nversion=" + kVersion + "ref_afp_offset_from_promo_start=12\nlow_db_flag=1\n";
    }

    int reg(std::vector<const char *> &ids)
    {
        return audio_fingerprint_register_ref_sigs(gen.get(), dir.path().c_str(), (int)ids.size(), ids.data());
    }
};

TEST_F(AfpSignatureLoad, ReferenceFileFillsItsSlot)
{
    write_file(dir.file("P1_AUD.dat"), header() + word_lines(120));
    write_file(dir.file("P2_AUD.dat"), header("reference", 15000) + word_lines(100, 500));
    std::vector<const char *> ids = {"P1", "P2"};
    EXPECT_EQ(reg(ids), 0);
    EXPECT_EQ(ids[0], nullptr);
    EXPECT_EQ(ids[1], nullptr);
    EXPECT_EQ(gen->num_sigs, 2);
    const afp_ref_slot_t *s = afp_find_slot_by_id(gen.get(), "P2");
    ASSERT_EQ(s, &gen->slots[1]);
    EXPECT_EQ(s->num_words, 300);
    EXPECT_EQ(s->ref_words[0], 500);
    EXPECT_EQ(s->ref_words[1], 1500);
    EXPECT_EQ(s->ref_words[299], 2599);
    EXPECT_EQ(s->duration, 15000);
    EXPECT_EQ(s->ref_offset, 12);
    EXPECT_EQ(s->low_db_flag, 1u);
    EXPECT_EQ(std::string(s->path), dir.file("P2_AUD.dat"));

    /* the file position is right after the loaded words: end tracking reads on from there */
    const afp_ref_slot_t *s1 = &gen->slots[0];
    FILE *f = fopen(s1->path, "r");
    fseek(f, s1->file_pos, SEEK_SET);
    unsigned a, b, c;
    ASSERT_EQ(fscanf(f, "%u %u %u", &a, &b, &c), 3);
    fclose(f);
    EXPECT_EQ(a, 100u);
    EXPECT_EQ(b, 1100u);
}

TEST_F(AfpSignatureLoad, FailuresAreReportedAndTheSlotsStayRegistered)
{
    write_file(dir.file("GOOD_AUD.dat"), header() + word_lines(100));
    write_file(dir.file("SHORT_AUD.dat"), header() + word_lines(99) + "7 8\n");
    write_file(dir.file("OLD_AUD.dat"), "signature_name=OLD\nversion=ROVA_AFP_SIG_1.0\n" + word_lines(100));
    std::vector<const char *> ids = {"GOOD", "SHORT", "MISSING", "OLD"};
    EXPECT_EQ(reg(ids), -1);
    EXPECT_EQ(ids[0], nullptr);
    EXPECT_STREQ(ids[1], "SHORT");
    EXPECT_STREQ(ids[2], "MISSING");
    EXPECT_STREQ(ids[3], "OLD");
    EXPECT_TRUE(log_has("Not enough data in ref fingerprint curr_line = 299")) << log_text();
    EXPECT_TRUE(log_has("Unable to open the finger print file " + dir.file("MISSING_AUD.dat") + " in init_ref_afp"));
    EXPECT_TRUE(log_has("Version in signature file OLD\n does not match"));
    /* failed ids keep their slots, registered and searchable */
    EXPECT_EQ(gen->num_sigs, 4);
    EXPECT_EQ(audio_fingerprint_set_all_sigids_search(gen.get()), 0);
    EXPECT_EQ(gen->slots[1].search, 1);
    EXPECT_STREQ(gen->slots[1].sigid, "SHORT");
    EXPECT_EQ(gen->slots[1].ref_words[294], 98);
    EXPECT_EQ(gen->slots[1].duration, 30000);
    EXPECT_NE(afp_find_slot_by_id(gen.get(), "MISSING"), nullptr);
}

TEST_F(AfpSignatureLoad, IndexFileLoadsTheReferenceOfTheTrackLayout)
{
    write_file(dir.file("IDX_AUD.dat"), header("index") +
                                            "number_of_audio_tracks=2\n"
                                            "signature_file_track0=t0.dat\n"
                                            "signature_file_track1=sub/t1.dat\n" +
                                            word_lines(3));
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    write_file(dir.file("t0.dat"), header("whatever", 1) + word_lines(100, 0));
    /* the track file's own type does not matter */
    write_file(dir.file("sub/t1.dat"), header("index", 22000) + word_lines(100, 300));
    std::vector<const char *> ids = {"IDX"};
    EXPECT_EQ(reg(ids), 0) << log_text();
    const afp_ref_slot_t *s = &gen->slots[0];
    EXPECT_EQ(s->ref_words[0], 300);
    EXPECT_EQ(s->duration, 22000);
    EXPECT_EQ(std::string(s->path), dir.file("sub/t1.dat"));
}

/* The track count indexes a 32-entry map: 0 to 31 are accepted, 32 and negative counts are
 * refused like an unmapped count. */
TEST_F(AfpSignatureLoad, TrackCountsOutsideTheMapAreRefused)
{
    write_file(dir.file("t0.dat"), header() + word_lines(100));
    struct Case {
        const char *count;
        int rc;
        const char *message;
    } cases[] = {
        {"31", 0, ""},
        {"32", -1, "returned ERROR -1 CHECK config for primary_track_sig_map"},
        {"33", -1, "returned ERROR -1 CHECK config for primary_track_sig_map"},
        {"-1", -1, "returned ERROR -1 CHECK config for primary_track_sig_map"},
        {"5", -1, "returned ERROR -2 CHECK config for primary_track_sig_map"}, /* map[5] = -1 */
    };
    for (const Case &c : cases) {
        captured_log().clear();
        write_file(dir.file("IDX_AUD.dat"), header("index") + "number_of_audio_tracks=" + c.count +
                                                "\nsignature_file_track0=t0.dat\n");
        std::vector<const char *> ids = {"IDX"};
        EXPECT_EQ(reg(ids), c.rc) << c.count;
        if (c.rc) {
            EXPECT_TRUE(log_has(c.message)) << c.count << ": " << log_text();
        }
    }
    /* without the key the count is 0; map[0] = -1 here */
    write_file(dir.file("IDX_AUD.dat"), header("index") + "signature_file_track0=t0.dat\n");
    std::vector<const char *> ids = {"IDX"};
    EXPECT_EQ(reg(ids), -1);
}

/* Names from outside must not lead out of the registration folder. */
TEST_F(AfpSignatureLoad, NamesThatLeaveTheFolderAreRefused)
{
    /* files that would load if the names were followed */
    TempDir outside;
    const std::string rel = "../" + outside.path().substr(outside.path().rfind('/') + 1);
    write_file(outside.file("X_AUD.dat"), header() + word_lines(100));
    write_file(outside.file("t.dat"), header() + word_lines(100));
    write_file(dir.file("IDX_AUD.dat"), header("index") + "number_of_audio_tracks=2\nsignature_file_track1=" +
                                            rel + "/t.dat\n");
    write_file(dir.file("IDX2_AUD.dat"), header("index") + "number_of_audio_tracks=2\nsignature_file_track1=" +
                                             "sub/../../" + rel.substr(3) + "/t.dat\n");
    const std::string id = rel + "/X";
    std::vector<const char *> ids = {id.c_str(), "IDX", "IDX2"};
    EXPECT_EQ(reg(ids), -1);
    EXPECT_NE(ids[0], nullptr);
    EXPECT_NE(ids[1], nullptr);
    EXPECT_NE(ids[2], nullptr);
    EXPECT_TRUE(log_has("leaves the signature folder")) << log_text();
    EXPECT_EQ(gen->slots[0].ref_words[0], 0);
    EXPECT_EQ(gen->slots[1].ref_words[2], 0);
    /* dots inside names are fine */
    write_file(dir.file("A..B_AUD.dat"), header() + word_lines(100));
    std::vector<const char *> ok = {"A..B"};
    EXPECT_EQ(reg(ok), 0) << log_text();
}

TEST_F(AfpSignatureLoad, RegistrationReplacesTheSlots)
{
    write_file(dir.file("A_AUD.dat"), header() + word_lines(100));
    std::vector<const char *> ids = {"A", "A", "A"};
    EXPECT_EQ(reg(ids), 0);
    gen->num_peaked = 1;
    gen->num_cand = 2;
    std::vector<const char *> one = {"A"};
    EXPECT_EQ(reg(one), 0);
    EXPECT_EQ(gen->num_sigs, 1);
    EXPECT_EQ(gen->num_by_id, 1);
    EXPECT_EQ(gen->num_peaked, 0);
    EXPECT_EQ(gen->num_cand, 0);

    /* more ids than slots: the first 256 are loaded, the rest reported */
    std::vector<const char *> many(300, "A");
    EXPECT_EQ(reg(many), -1);
    EXPECT_EQ(gen->num_sigs, AFP_MAX_SIGS);
    EXPECT_EQ(many[255], nullptr);
    EXPECT_STREQ(many[256], "A");
}

/* The test signature writer produces files the loader takes, with the generator's words. */
TEST_F(AfpSignatureLoad, WriterRoundTrip)
{
    Wav clip;
    clip.rate = 48000;
    clip.channels = 2;
    for (int i = 0; i < 48000 * 3; i++) {
        const int16_t v = (int16_t)(8000 * std::sin(i * 0.01) * std::sin(i * 0.00037) + ((i * 7919) % 2000) - 1000);
        clip.samples.push_back(v);
        clip.samples.push_back((int16_t)(v / 2));
    }
    ASSERT_TRUE(write_clip_signature(dir.path(), "CLIP", params, clip));
    std::vector<uint16_t> words = fingerprint_words(params, clip.samples.data(), clip.frames());
    std::vector<const char *> ids = {"CLIP"};
    ASSERT_EQ(reg(ids), 0) << log_text();
    const afp_ref_slot_t *s = &gen->slots[0];
    EXPECT_EQ(s->duration, 3000);
    EXPECT_EQ(s->ref_offset, 12);
    for (int i = 0; i < 300; i++)
        ASSERT_EQ(s->ref_words[i], words[3 + i]) << i;
}
