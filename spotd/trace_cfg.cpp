#include "trace_cfg.h"

#include "messageq.h"
#include "xdc_system.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

constexpr uint16_t kConfigureMsgId = 85;
constexpr uint16_t kConfigureAckMsgId = 86;
/* Between two tries to open a server that is not up yet. spotd runs under SCHED_RR by then, so a
 * retry without a pause would hold a processor from everything below it until the core is up. */
constexpr auto kOpenRetryPause = std::chrono::milliseconds(10);

struct UiaConfigMsg {
    MessageQ_MsgHeader header;
    uint32_t words[3];
};
static_assert(sizeof(MessageQ_MsgHeader) == 32 && sizeof(UiaConfigMsg) == 44, "the servers' message layout");

struct UiaServer {
    const char *queue_name;
    uint16_t heap_id;
};

/* By core id: 1 video, 2 VPSS. */
const UiaServer *server_of(int core_id)
{
    static const UiaServer kVideo = {"UIAConfigurationServerVideoM3", 4};
    static const UiaServer kVpss = {"UIAConfigurationServerVpssM3", 5};
    return core_id == 1 ? &kVideo : core_id == 2 ? &kVpss : nullptr;
}

} // namespace

extern "C" void configureUiaLoggerClient(int core_id, const config *words)
{
    const UiaServer *server = server_of(core_id);
    if (!server) {
        printf("Invalid Core id - should be 1 or 2\n");
        return;
    }

    MessageQ_Params params;
    MessageQ_Params_init(&params);
    MessageQ_Handle reply_q = MessageQ_create(nullptr, &params);
    if (!reply_q)
        System_abort("Failed to create MessageQ\n");

    /* the core may still be booting: wait until its server is there */
    MessageQ_QueueId server_q = MessageQ_INVALIDMESSAGEQ;
    while (MessageQ_open(server->queue_name, &server_q) < 0)
        std::this_thread::sleep_for(kOpenRetryPause);

    auto *msg = reinterpret_cast<UiaConfigMsg *>(MessageQ_alloc(server->heap_id, sizeof(UiaConfigMsg)));
    if (!msg)
        System_abort("MessageQ_alloc failed\n");
    MessageQ_setReplyQueue(reply_q, &msg->header);
    printf("UIAClient is ready to send a UIA configuration command\n");

    MessageQ_setMsgId(&msg->header, kConfigureMsgId);
    for (int i = 0; i < 3; i++)
        msg->words[i] = words->word[i];
    if (MessageQ_put(server_q, &msg->header) < 0) {
        MessageQ_free(&msg->header);
        System_abort("MessageQ_put failed\n");
    }

    MessageQ_Msg answer = nullptr;
    if (MessageQ_get(reply_q, &answer, MessageQ_FOREVER) < 0)
        System_abort("MessageQ_get had an error\n");
    if (MessageQ_getMsgId(answer) != kConfigureAckMsgId)
        System_abort("Unexpected value\n");
    System_printf("UIAClient received UIA_CONFIGURE_ACK\n");
    /* the answer comes from the core's heap: give it back */
    MessageQ_free(answer);

    if (MessageQ_close(&server_q) < 0)
        System_abort("MessageQ_close failed\n");
    if (MessageQ_delete(&reply_q) < 0)
        System_abort("MessageQ_delete failed\n");
    printf("UIAClient is done sending requests\n");
}

extern "C" void enable_omx_debug_logs(void)
{
    /* switches the cores' OpenMAX IL debug logging on */
    const config omx_debug = {{1, 8, 1}};
    configureUiaLoggerClient(2, &omx_debug);
    configureUiaLoggerClient(1, &omx_debug);
}
