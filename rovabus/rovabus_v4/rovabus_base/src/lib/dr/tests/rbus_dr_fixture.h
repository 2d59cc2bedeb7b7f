/* A box in a temporary folder for the tests of the router and the URI layer: id folders,
 * UUID, counters, mapping and default-parameter files, a tracker file, the ops-logger
 * stream as a plain file, the path notifications as a plain file of records; the program
 * context filled as rbus_fifo_dr fills it. Packets are built with the library's encoder. */
#ifndef RBUS_DR_FIXTURE_H
#define RBUS_DR_FIXTURE_H

#include "db/rbus_db.h"
#include "dr/rbus_dr_context.h"
#include "packet/rbus_packet_sender.h"
#include "packet/rbus_rest_packet.h"
#include "uri_handlers/rbus_component_registry.h"
#include "utils/acc_file_fnxs.h"
#include "utils/tests/rbus_log_capture.h"
#include "utils/tests/rbus_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace rbus_test {

inline std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line))
        out.push_back(line);
    return out;
}

/* The payloads of the data records in a stream of FIFO records. */
inline std::vector<std::string> parse_records(const std::string &bytes)
{
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos + 4 <= bytes.size()) {
        if (bytes.compare(pos, 3, "end") == 0)
            break;
        if (pos + 6 > bytes.size())
            break;
        size_t n = (unsigned char)bytes[pos + 4] + 256u * (unsigned char)bytes[pos + 5];
        out.push_back(bytes.substr(pos + 6, n));
        pos += 6 + n;
    }
    return out;
}

/* Logging into memory for the whole test program (register once per program). */
class DrLogEnvironment : public ::testing::Environment {
public:
    void SetUp() override { start_capture("<fifo_dr> ", "trace"); }
    void TearDown() override { rbus_log_uninit(); }
};

class DrFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = std::make_unique<TempDir>();
        mkdir(path("selfid").c_str(), 0777);
        mkdir(path("groups").c_str(), 0777);
        mkdir(path("inbox").c_str(), 0777);
        write_file(path("selfid/42"), "");
        write_file(path("groups/42"), "");
        write_file(path("uuid"), "0123456789abcdef\n");
        write_file(path("tid"), "5");
        write_file(path("mapping"), "# uri path, file-system path\n/box/42/in/, " + path("inbox") + "/\n");
        for (const char *f : {"post_def", "get_def", "put_def", "getresp_def", "del_def"})
            write_file(path(f), "");
        write_file(path("ops.log"), "");
        write_file(path("notf.rec"), "");
        setenv("ROVABUS_OPS_LOGGER_FIFO_NAME", path("ops.log").c_str(), 1);
        setenv("ROVABUS_OPS_ROVA_INBOX_URI", "/box/{bid}/in/*", 1);
        for (const char *v : {"ROVABUS_OPS_ROVA_OUTBOX_URI", "ROVABUS_OPS_ROVA_EXEC_CMD_URI",
                              "ROVABUS_OPS_ROVA_EXEC_IPS_CMD_URI", "ROVABUS_OPS_ROVA_EXEC_GET_CMD_URI"})
            unsetenv(v);
        setenv("ROVABUS_OPS_ROVA_GROUPS_URI", "/box/{bid}/groups/{which}/{group}", 1);

        memset(&ctx, 0, sizeof ctx);
        ctx.ack_uri = strdup("/ack");
        ctx.bid_path_name = strdup(path("selfid").c_str());
        ctx.gid_path_name = strdup(path("groups").c_str());
        ctx.uuid_file = strdup(path("uuid").c_str());
        ctx.rbus_tid_file = strdup(path("tid").c_str());
        ctx.uri_mapping_file = strdup(path("mapping").c_str());
        ctx.log_rest_packets = strdup(log_mode.c_str());
        ctx.max_qnc_to_rova_xfer_delay_in_secs = strdup("30");
        ctx.rp_context_max_life_in_secs = strdup("600");
        ctx.check_rp_contexts_every_n_secs = strdup("10");
        ctx.def_send_ack_param_file = strdup(path("post_def").c_str());
        ctx.def_get_ack_param_file = strdup(path("get_def").c_str());
        ctx.def_put_ack_param_file = strdup(path("put_def").c_str());
        ctx.def_get_response_param_file = strdup(path("getresp_def").c_str());
        ctx.def_delete_ack_param_file = strdup(path("del_def").c_str());
        ctx.bid = strdup("42");
        ctx.box_id = 42;
        ctx.tracker_fp = fopen(path("tracker").c_str(), "ae");
        rbus_dr_set_tracker_context(&ctx);
        out_buffer.resize(RBUS_DR_RECORD_BUFFER_SIZE);
        ctx.binf42d_out_ctx.path = strdup(path("notf.rec").c_str());
        ctx.binf42d_out_ctx.buffer = out_buffer.data();
        ctx.binf42d_out_ctx.buffer_len = (int32_t)out_buffer.size();
        ctx.binf42d_out_ctx.fd = -1;
        binf42d_open(&ctx.binf42d_out_ctx, "test");

        rbus_db_open();
        take_lines();
    }

    void TearDown() override
    {
        if (initialized)
            rbus_uri_handler_uninit();
        rbus_db_close();
        binf42d_clear_flags(&ctx.binf42d_out_ctx);
        ctx.binf42d_out_ctx.term_written = 1; /* a plain file: no end record */
        binf42d_close(&ctx.binf42d_out_ctx, "test", 0);
        free((void *)ctx.binf42d_out_ctx.path);
        fclose(ctx.tracker_fp);
        rbus_dr_set_tracker_context(nullptr);
        char **texts[] = {&ctx.ack_uri, &ctx.bid_path_name, &ctx.gid_path_name, &ctx.uuid_file, &ctx.rbus_tid_file,
                          &ctx.uri_mapping_file, &ctx.log_rest_packets, &ctx.max_qnc_to_rova_xfer_delay_in_secs,
                          &ctx.rp_context_max_life_in_secs, &ctx.check_rp_contexts_every_n_secs,
                          &ctx.def_send_ack_param_file, &ctx.def_get_ack_param_file, &ctx.def_put_ack_param_file,
                          &ctx.def_get_response_param_file, &ctx.def_delete_ack_param_file, &ctx.bid};
        for (char **t : texts) {
            free(*t);
            *t = nullptr;
        }
        root.reset();
    }

    /* Builds the URI layer (after the test has adjusted files and context). */
    void init()
    {
        ASSERT_EQ(1, rbus_uri_handler_init(&ctx));
        initialized = true;
        registry = rbus_uri_handler_registry();
        router = registry->getRouter();
    }

    std::string path(const std::string &name) const { return root->path() + "/" + name; }
    std::vector<std::string> opsLines() const { return split_lines(read_file(path("ops.log"))); }
    std::vector<std::string> notifications() const { return parse_records(read_file(path("notf.rec"))); }

    /* Encodes a message into decoded packets, one per TS packet, kept alive by the fixture. */
    struct Decoded {
        RbusTsPacket ts;
        t_rbus_tag tags[ROVABUS_NUMBER_TAGS];
        t_rbus_rest_packet packet;
        t_rbus_content_obj cobj;
    };
    std::vector<std::shared_ptr<Decoded>> decode(const std::vector<RbusTsPacket> &ts)
    {
        std::vector<std::shared_ptr<Decoded>> out;
        for (auto &t : ts) {
            auto d = std::make_shared<Decoded>();
            d->ts = t;
            rbus_rest_packet_init(&d->packet, 0, d->tags, ROVABUS_NUMBER_TAGS);
            rbus_co_init(&d->cobj);
            int r = rbus_deserialize_rest_packet(d->ts.data() + ROVABUS_TS_HEADER_SIZE, ROVABUS_TS_PAYLOAD_SIZE,
                                                 &d->packet, &d->cobj);
            EXPECT_GE(r, 0);
            out.push_back(d);
        }
        return out;
    }
    std::vector<std::shared_ptr<Decoded>> encode(const RbusOutMessage &msg, int cancel_after = -1)
    {
        std::vector<RbusTsPacket> ts;
        EXPECT_EQ(0, rbus_encode_message_ts(msg, 0x100, ccounter, ts, cancel_after));
        return decode(ts);
    }
    void routeAll(const std::vector<std::shared_ptr<Decoded>> &packets)
    {
        for (auto &p : packets)
            rbus_uri_handler_handle_rest_packet(&p->packet);
    }
    static RbusOutMessage post(const std::string &uri, const std::string &content, uint32_t pipe = 0)
    {
        RbusOutMessage m;
        m.method = ROVABUS_METHOD_POST;
        m.pipe_num = pipe;
        m.uri = uri;
        m.session_name = "s1";
        m.transaction_id = 7;
        m.content = std::vector<unsigned char>(content.begin(), content.end());
        return m;
    }

    std::unique_ptr<TempDir> root;
    t_rbus_dr_context ctx;
    std::vector<char> out_buffer;
    std::string log_mode = "0";
    bool initialized = false;
    RbusComponentRegistry *registry = nullptr;
    RbusRestPacketRouter *router = nullptr;
    uint32_t ccounter = 0;
};

/* True when the captured lines hold the rendered line of a bus log call. */
inline bool has_log(const std::vector<std::string> &lines, const char *priority, const char *category,
                    const std::string &msg)
{
    return has_line(lines, std::string(",") + priority + ", com.telvo.rova.rovabus." + category + ", <fifo_dr> " + msg +
                               "\n");
}

/* True when any captured line contains `text`. */
inline bool any_log_contains(const std::vector<std::string> &lines, const std::string &text)
{
    for (auto &l : lines)
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

/* The kind ("rova_dr_cmd" inside rp_src, or after it for op_fail) of an answer line. */
inline std::string answer_kind(const std::string &line)
{
    size_t p = line.find("rova_dr_cmd\\=");
    if (p != std::string::npos) {
        p += strlen("rova_dr_cmd\\=");
        size_t e = line.find("\\,", p);
        return line.substr(p, e == std::string::npos ? std::string::npos : e - p);
    }
    p = line.find("rova_dr_cmd=");
    if (p != std::string::npos)
        return line.substr(p + strlen("rova_dr_cmd="));
    return std::string();
}

inline std::vector<std::string> answer_kinds(const std::vector<std::string> &lines)
{
    std::vector<std::string> out;
    for (auto &l : lines)
        out.push_back(answer_kind(l));
    return out;
}

} // namespace rbus_test

#endif
