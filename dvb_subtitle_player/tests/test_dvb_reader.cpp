/* The subtitle file reader on generated files: descriptor, start position, the play window,
 * display times, page ids, records too large for a PES packet, broken records and unsafe
 * asset ids. */
#include "dvb_reader.h"
#include "dvb_test_root.h"
#include "testing/tvo_log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using dvbgen::Bytes;
using dvbgen::Record;

class DvbReader : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tvo_log_init();
        log4c_category_set_priority(log4c_category_get(DVB_TO_PES_CAT), LOG4C_PRIORITY_INFO);
    }

    /* A reader of eng/hd with the given start time, folder the board's. */
    TvoDvbToPes Reader(int64_t start_ms, int page_id = 1)
    {
        return TvoDvbToPes("", "eng", "hd", start_ms, DVB_SUBTITLE_FOLDER, page_id);
    }
    /* Display sets at the given file times (ms), each with its own bitmap. */
    std::vector<Record> Sets(const std::vector<int64_t> &ms, int page_id = 1)
    {
        std::vector<Record> r;
        for (size_t i = 0; i < ms.size(); i++)
            r.push_back(Record{dvbgen::ms_to_27mhz(ms[i]),
                               dvbgen::display_set(page_id, dvbgen::make_bitmap(24, 10, (int)i), 100, 400)});
        return r;
    }

    DvbTestRoot root_;
    uint8_t area_[80000];
    TvoDvbToPesBuf Buf(int capacity = DVB_MAX_PES_PAYLOAD) { return TvoDvbToPesBuf{area_, -5, capacity, 0}; }
};

TEST_F(DvbReader, FileNameHoldsTheDoubledSlash)
{
    EXPECT_EQ(Reader(0).FileName("A1"), "/mnt/ops/dvb_subtitles//sub_eng_hd_A1.dvb");
}

TEST_F(DvbReader, DescriptorMustLeadTheFile)
{
    TvoLogCapture log(DVB_TO_PES_CAT);
    ASSERT_TRUE(root_.WriteSubtitles("eng", "hd", "BAD", dvbgen::file_bytes(Sets({1000}), "eng", 1, 0x58)));
    ASSERT_TRUE(root_.WriteSubtitles("eng", "hd", "EMPTY", {}));
    ASSERT_TRUE(root_.WriteSubtitles("eng", "hd", "ONE", {0x59}));
    TvoDvbToPes r = Reader(0);
    EXPECT_EQ(r.StartNewDvbSubtitleRead("BAD", 0, 0, 100000), -1);
    EXPECT_TRUE(log.Has(LOG4C_PRIORITY_ERROR, "Subtitling Descriptor not found in DVB file BAD"));
    EXPECT_FALSE(r.HasFile());
    const size_t lines = log.Lines().size();
    EXPECT_EQ(r.StartNewDvbSubtitleRead("EMPTY", 0, 0, 100000), -1);
    EXPECT_EQ(r.StartNewDvbSubtitleRead("ONE", 0, 0, 100000), -1);
    /* refused without a message (only the "Opened" lines) */
    for (size_t i = lines; i < log.Lines().size(); i++)
        EXPECT_EQ(log.Lines()[i].first, LOG4C_PRIORITY_INFO) << log.Lines()[i].second;
    TvoDvbToPesBuf b = Buf();
    EXPECT_EQ(r.ReadNextPes(&b), TvoDvbToPes::kEnd);
    EXPECT_EQ(b.count, 0);
    EXPECT_EQ(b.time, DVB_PES_NO_TIME);
    EXPECT_EQ(r.StartNewDvbSubtitleRead("MISSING", 0, 0, 100000), -1);
    EXPECT_TRUE(log.Has(LOG4C_PRIORITY_ERROR, "unable to open file /mnt/ops/dvb_subtitles//sub_eng_hd_MISSING.dvb"));
}

TEST_F(DvbReader, FirstRecordAtTheStartTimeShowsAtTheTimestamp)
{
    /* a page id that reads the same in either byte order: the payload comes back unchanged */
    const std::vector<Record> sets = Sets({1000, 1040, 3000}, 0x0101);
    ASSERT_TRUE(root_.WriteSubtitles("eng", "hd", "A1", dvbgen::file_bytes(sets)));
    TvoDvbToPes r = Reader(1000, 0x0101);
    const int64_t T = 123456789;
    ASSERT_EQ(r.StartNewDvbSubtitleRead("A1", T, 0, 30000), 0);
    const int64_t want[] = {T, T + 40, T + 2000};
    for (int i = 0; i < 3; i++) {
        TvoDvbToPesBuf b = Buf();
        ASSERT_EQ(r.ReadNextPes(&b), TvoDvbToPes::kRead) << i;
        EXPECT_EQ(b.time, want[i]);
        ASSERT_EQ(b.count, (int)sets[i].payload.size());
        EXPECT_EQ(Bytes(area_, area_ + b.count), sets[i].payload) << i;
    }
    TvoDvbToPesBuf b = Buf();
    EXPECT_EQ(r.ReadNextPes(&b), TvoDvbToPes::kEnd);
    EXPECT_FALSE(r.HasFile());
}

TEST_F(DvbReader, PlayWindowBothEndsIncluded)
{
    /* start time 0, offset 5000, duration 10000 */
    ASSERT_TRUE(root_.WriteSubtitles("eng", "hd", "W", dvbgen::file_bytes(Sets({0, 4999, 5000, 10000, 15000, 15001, 16000}))));
    TvoLogCapture log(DVB_TO_PES_CAT);
    TvoDvbToPes r = Reader(0);
    const int64_t T = 1000000;
    ASSERT_EQ(r.StartNewDvbSubtitleRead("W", T, 5000, 10000), 0);
    EXPECT_TRUE(log.Has(LOG4C_PRIORITY_INFO, "Subtitle Play Startpts:5000 firstSubtitlePTS:450000"));
    struct Step {
        int rc;
        int64_t time;
    } steps[] = {{TvoDvbToPes::kRead, T},
                 {TvoDvbToPes::kRead, T + 5000},
                 {TvoDvbToPes::kRead, T + 10000},
                 {TvoDvbToPes::kEnd, DVB_PES_NO_TIME},
                 {TvoDvbToPes::kEnd, DVB_PES_NO_TIME}};
    for (const Step &s : steps) {
        TvoDvbToPesBuf b = Buf();
        EXPECT_EQ(r.ReadNextPes(&b), s.rc);
        EXPECT_EQ(b.time, s.time);
    }
    EXPECT_TRUE(log.Has(LOG4C_PRIORITY_INFO, "DVB_PES:Subtitle Completed. PesPts:15001 EndPts:15000"));
}

TEST_F(DvbReader, RecordsAllBeforeTheWindowPlayNothing)
{
    ASSERT_TRUE(root_.WriteSubtitles("eng", "hd", "E", dvbgen::file_bytes(Sets({100, 200}))));
    TvoLogCapture log(DVB_TO_PES_CAT);
    TvoDvbToPes r = Reader(0);
    EXPECT_EQ(r.StartNewDvbSubtitleRead("E", 0, 5000, 1000), -1);
    EXPECT_TRUE(log.Has(LOG4C_PRIORITY_INFO, "Encountered some error while seeking. Exiting seek."));
    EXPECT_FALSE(r.HasFile());
}

TEST_F(DvbReader, PageIdRewrittenLowByteFirstInEverySegment)
{
    const std::vector<Record> sets = Sets({0});
    ASSERT_TRUE(root_.WriteSubtitles("eng", "hd", "P", dvbgen::file_bytes(sets)));
    TvoDvbToPes r = Reader(0, 0x0203);
    ASSERT_EQ(r.StartNewDvbSubtitleRead("P", 0, 0, 1000), 0);
    TvoDvbToPesBuf b = Buf();
    ASSERT_EQ(r.ReadNextPes(&b), TvoDvbToPes::kRead);
    const Bytes &orig = sets[0].payload;
    ASSERT_EQ(b.count, (int)orig.size());
    int segments = 0;
    size_t off = 2;
    while (off < orig.size() && orig[off] == 0x0F) {
        EXPECT_EQ(area_[off + 2], 0x03) << "segment at " << off;
        EXPECT_EQ(area_[off + 3], 0x02) << "segment at " << off;
        /* every other byte as it was */
        EXPECT_EQ(Bytes(area_ + off + 4, area_ + off + 6 + (orig[off + 4] << 8 | orig[off + 5])),
                  Bytes(orig.begin() + off + 4, orig.begin() + off + 6 + (orig[off + 4] << 8 | orig[off + 5])));
        off += 6 + (orig[off + 4] << 8 | orig[off + 5]);
        segments++;
    }
    EXPECT_EQ(segments, 5); /* page, region, CLUT, object, end of display set */
    EXPECT_EQ(area_[off], 0xFF);
}

TEST_F(DvbReader, RecordTooLargeIsPassedOverAndTheNextReadStartsAtARecord)
{
    /* a payload bigger than the room handed in, and one bigger than a PES packet can carry
     * although the room would hold it */
    std::vector<Record> recs = Sets({1000});
    recs.push_back(Record{dvbgen::ms_to_27mhz(1100), Bytes(5000, 0x0F)});
    recs.push_back(Record{dvbgen::ms_to_27mhz(1200), Sets({0})[0].payload});
    recs.push_back(Record{dvbgen::ms_to_27mhz(1300), Bytes(DVB_MAX_PES_PAYLOAD + 1, 0xEE)});
    recs.push_back(Record{dvbgen::ms_to_27mhz(1400), Sets({0})[0].payload});
    recs.push_back(Record{dvbgen::ms_to_27mhz(1500), Bytes(DVB_MAX_PES_PAYLOAD, 0x20)});
    ASSERT_TRUE(root_.WriteSubtitles("eng", "hd", "L", dvbgen::file_bytes(recs)));
    TvoLogCapture log(DVB_TO_PES_CAT);
    TvoDvbToPes r = Reader(0);
    ASSERT_EQ(r.StartNewDvbSubtitleRead("L", 0, 0, 10000), 0);
    struct Step {
        int capacity, rc;
        int64_t time;
    } steps[] = {{4000, TvoDvbToPes::kRead, 1000},   {4000, TvoDvbToPes::kSkipped, DVB_PES_NO_TIME},
                 {4000, TvoDvbToPes::kRead, 1200},   {71680, TvoDvbToPes::kSkipped, DVB_PES_NO_TIME},
                 {71680, TvoDvbToPes::kRead, 1400},  {71680, TvoDvbToPes::kRead, 1500},
                 {71680, TvoDvbToPes::kEnd, DVB_PES_NO_TIME}};
    for (const Step &s : steps) {
        memset(area_, 0x77, sizeof area_);
        TvoDvbToPesBuf b = Buf(s.capacity);
        EXPECT_EQ(r.ReadNextPes(&b), s.rc) << s.time;
        EXPECT_EQ(b.time, s.time);
        if (s.rc == TvoDvbToPes::kSkipped) {
            EXPECT_EQ(b.count, 0);
            EXPECT_EQ(area_[0], 0x77); /* nothing read into the area */
        }
    }
    EXPECT_TRUE(log.Has(LOG4C_PRIORITY_ERROR, "Avail To Write: 4000 payload_len: 5000"));
    EXPECT_TRUE(log.Has(LOG4C_PRIORITY_ERROR, "Avail To Write: 65527 payload_len: 65528"));
}

TEST_F(DvbReader, BrokenRecordsEndTheReading)
{
    struct Case {
        const char *what;
        Bytes tail;
    } cases[] = {
        {"record length 0", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"record length 11", {0, 0, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"header cut short", {0, 0, 0, 40, 0, 0}},
        {"payload cut short", {0, 0, 0, 40, 0, 0, 0, 0, 0x01, 0x9B, 0xFC, 0xC0, 0x20, 0x00}},
    };
    for (const Case &c : cases) {
        Bytes file = dvbgen::file_bytes(Sets({1000}));
        file.insert(file.end(), c.tail.begin(), c.tail.end());
        ASSERT_TRUE(root_.WriteSubtitles("eng", "hd", "B", file));
        TvoDvbToPes r = Reader(0);
        ASSERT_EQ(r.StartNewDvbSubtitleRead("B", 0, 0, 100000), 0) << c.what;
        TvoDvbToPesBuf b = Buf();
        ASSERT_EQ(r.ReadNextPes(&b), TvoDvbToPes::kRead) << c.what;
        EXPECT_EQ(r.ReadNextPes(&b), TvoDvbToPes::kEnd) << c.what;
        EXPECT_FALSE(r.HasFile()) << c.what;
        EXPECT_EQ(r.ReadNextPes(&b), TvoDvbToPes::kEnd) << c.what;
    }
}

TEST_F(DvbReader, UnsafeAssetIdsNeverReachTheFileSystem)
{
    /* a file where "../" would lead */
    ASSERT_TRUE(dvbgen::write_file(root_.Root() + "/mnt/ops/sub_eng_hd_.dvb", dvbgen::file_bytes(Sets({0}))));
    ASSERT_TRUE(root_.WriteSubtitles("eng", "hd", "ok-1_A.b", dvbgen::file_bytes(Sets({0}))));
    TvoLogCapture log(DVB_TO_PES_CAT);
    const char *bad[] = {"../x", "/../../sub", "a/b", "..", "x..y", "a\nb", "a\tb", "\x1b[2J", "a\x7f", ""};
    for (const char *id : bad) {
        EXPECT_FALSE(dvb_asset_id_is_safe(id)) << id;
        TvoDvbToPes r = Reader(0);
        EXPECT_EQ(r.StartNewDvbSubtitleRead(id, 0, 0, 1000), -1) << id;
        EXPECT_FALSE(r.HasFile());
    }
    EXPECT_FALSE(log.Has(LOG4C_PRIORITY_INFO, "Opened"));
    EXPECT_TRUE(log.Has(LOG4C_PRIORITY_ERROR, "unsafe asset id refused"));
    TvoDvbToPes r = Reader(0);
    EXPECT_EQ(r.StartNewDvbSubtitleRead("ok-1_A.b", 0, 0, 1000), 0);
}

} // namespace
