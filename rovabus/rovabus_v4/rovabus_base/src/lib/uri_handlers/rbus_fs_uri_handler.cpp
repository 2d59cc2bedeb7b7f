#include "uri_handlers/rbus_fs_uri_handler.h"

#include "uri_handlers/rbus_component_registry.h"
#include "uri_handlers/rbus_fs_safe_path.h"
#include "utils/acc_file_fnxs.h"
#include "utils/rbus_enum_strs.h"
#include "utils/rbus_log.h"
#include "utils/rbus_strfnxs.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kNotificationError[] = "ERROR DURING FILE CREATION NOTIFICATION";
/* Stream buffer of a destination file: content arrives some 170 bytes per packet. */
const size_t kDestinationBufferSize = 64 * 1024;

/* A URI for a log line: characters that could break the line become ".". */
std::string printable(const std::string &text)
{
    std::string out(text);
    for (char &c : out)
        if ((unsigned char)c < 0x20 || (unsigned char)c == 0x7F)
            c = '.';
    return out;
}

} // namespace

/* ------------------------------------------------------------------ generic part */

RbusFileSystemUriHandler::RbusFileSystemUriHandler(RbusComponentRegistry *comp_reg, RbusParsedUri *parsed_uri)
    : RbusUriHandler(comp_reg, parsed_uri)
{
}

RbusFileSystemUriHandler::~RbusFileSystemUriHandler()
{
    if (fp)
        fclose(fp);
}

void RbusFileSystemUriHandler::mapUritoFSPath(RbusRestPacketContext *rpc)
{
    RbusConsumerConfig *cfg = comp_reg->getConsumerConfig();
    t_rbus_map_result r = cfg->mapPath(rpc->uri, mapped_path, &mapped_base_len);
    if (r == RBUS_MAP_OK && !rbus_fs_stays_within(mappedBase(), mapped_path))
        r = RBUS_MAP_UNSAFE;
    if (r == RBUS_MAP_UNSAFE) {
        uri_refused = true;
        mapped_path.clear();
        mapped_base_len = 0;
        rbus_log(g_rbus_log_cat_urih, LOG4C_PRIORITY_WARN,
                 "RbusFileSystemUriHandler : uri(%s) leaves its mapped folder: refused for %s",
                 printable(rpc->uri).c_str(), rpc->getId().c_str());
    }
    uri_to_fs_success = !mapped_path.empty();
}

void RbusFileSystemUriHandler::mapPath(RbusRestPacketContext *rpc)
{
    if (!uri_to_fs_completed && rpc->uri_present) {
        mapUritoFSPath(rpc);
        uri_to_fs_completed = true;
        if (uri_refused)
            comp_reg->getAckHandler()->sendBadUriResponse(rpc);
        else if (!uri_to_fs_success)
            comp_reg->getAckHandler()->sendResourceCreationErrorResponse(rpc);
    }
    /* Path variables are not expanded: mapped paths are used as the mapping gives them. A
     * refused URI gets no operation at all. */
    dv_expansion_completed = true;
    dv_expansion_success = !uri_refused;
}

void RbusFileSystemUriHandler::expandDVs(RbusRestPacketContext *rpc)
{
    static const char *const keys[] = {"$_SID_", "$_SSN_", "$_TXI_", "$_DID_"};
    if (!rbus_any_keys_present(mapped_path.c_str(), keys, 4)) {
        dv_expansion_success = true;
        return;
    }
    char sid[16], txi[16], did[16];
    snprintf(sid, sizeof sid, "%u", rpc->sender_id);
    snprintf(txi, sizeof txi, "%u", rpc->txi);
    snprintf(did, sizeof did, "%u", rpc->dispatch_id);
    const char *values[] = {sid, rpc->session_name.c_str(), txi, did};
    char out[RBUS_MAPPED_PATH_LEN];
    if (rbus_str_replace_keys(mapped_path.c_str(), keys, values, 4, out, sizeof out)) {
        mapped_path = out;
        dv_expansion_success = true;
    } else {
        rbus_log(g_rbus_log_cat_urih, LOG4C_PRIORITY_WARN, "RbusFileSystemUriHandler : expand dv's path(%s) : failure",
                 mapped_path.c_str());
    }
}

int RbusFileSystemUriHandler::createDestination(RbusRestPacketContext *rpc)
{
    (void)rpc;
    if (is_folder) {
        rbus_log(g_rbus_log_cat_urih, LOG4C_PRIORITY_WARN,
                 "RbusFileSystemUriHandler : expandDVs resulted in (%s).this is not a file", mapped_path.c_str());
        return 0;
    }
    std::string base = mappedBase();
    if (!mapped_path.empty() && !acc_mkdir(base.c_str(), true)) {
        rbus_log(g_rbus_log_cat_urih, LOG4C_PRIORITY_WARN, "RbusFileSystemUriHandler : acc_mkdir(%s) failed",
                 base.c_str());
        return 0;
    }
    int fd = -1;
    if (!mapped_path.empty()) {
        /* Non-blocking only for the open, so that a FIFO planted under the name cannot stall
         * the driver; only a regular file is written. */
        fd = rbus_fs_open_below(base, relativePath(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK, 0666, true);
        struct stat st;
        if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            close(fd);
            fd = -1;
        }
        if (fd >= 0)
            (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    if (fd >= 0) {
        fp = fdopen(fd, "wb");
        if (!fp)
            close(fd);
        else
            setvbuf(fp, nullptr, _IOFBF, kDestinationBufferSize);
    }
    if (fp) {
        rbus_dr_dump_tracker_msg("DRFLOPNS D %ld %s", (long)time(nullptr), mapped_path.c_str());
        return 1;
    }
    rbus_dr_dump_tracker_msg("DRFLOPER E %ld %s", (long)time(nullptr), mapped_path.c_str());
    rbus_log(g_rbus_log_cat_urih, LOG4C_PRIORITY_WARN, "RbusFileSystemUriHandler : fopen(%s) failed",
             mapped_path.c_str());
    return 0;
}

void RbusFileSystemUriHandler::closeAfterWriteError(RbusRestPacketContext *rpc)
{
    comp_reg->getAckHandler()->sendResourceCreationErrorResponse(rpc);
    write_error = true;
    long pos = fp ? ftell(fp) : -1;
    rbus_dr_dump_tracker_msg("DRFLCRER E %ld %s %ld", (long)time(nullptr), mapped_path.c_str(), pos);
    rbus_log(g_rbus_log_cat_urih, LOG4C_PRIORITY_ERROR, "RbusFileSystemUriHandler : fwrite(%s) error for uri(%s)",
             mapped_path.c_str(), parsed_uri ? printable(parsed_uri->getUri()).c_str() : "");
}

void RbusFileSystemUriHandler::handleIncomingStream(RbusRestPacketContext *rpc)
{
    if (!dv_expansion_success)
        return;
    if (!dest_creation_completed) {
        /* An unmapped URI has had its resource-creation error at mapping: one answer. */
        if (!createDestination(rpc) && uri_to_fs_success)
            comp_reg->getAckHandler()->sendResourceCreationErrorResponse(rpc);
        dest_creation_completed = true;
    }
    bool at_end = rbus_is_last_location(rpc->location);
    if (fp && !write_error) {
        if (rpc->content_len > 0 && rpc->content) {
            size_t n = fwrite(rpc->content, 1, rpc->content_len, fp);
            if (n < rpc->content_len)
                closeAfterWriteError(rpc);
        }
        if (!at_end) {
            if (rpc->seek_point_present)
                comp_reg->getAckHandler()->sendAckResponse(rpc);
            return;
        }
    } else if (!at_end) {
        return;
    }

    if (fp) {
        if (!write_error) {
            /* Buffered content must reach the file before it is announced as complete. */
            if (fflush(fp) != 0)
                closeAfterWriteError(rpc);
        }
        if (write_error) {
            fclose(fp);
            fp = nullptr;
        } else {
            long pos = ftell(fp);
            int32_t size = pos < 0 ? 0 : (pos > INT32_MAX ? INT32_MAX : (int32_t)pos);
            int rc = fclose(fp);
            fp = nullptr;
            if (rc != 0) {
                closeAfterWriteError(rpc);
            } else {
                communicatePathCreation(size, rpc->location);
                rpc->size = size;
                comp_reg->getAckHandler()->sendAckResponse(rpc);
            }
        }
    }
    comp_reg->getRouter()->removeBinding(rpc);
}

bool RbusFileSystemUriHandler::communicatePathCreation(int32_t size, t_rbus_location location)
{
    (void)size;
    t_rbus_dr_context *dr = comp_reg->getConsumerConfig()->getDrContext();
    t_rbus_binf42d_context *out = &dr->binf42d_out_ctx;
    int n = -1;
    if (out->buffer && out->buffer_len > 0)
        n = snprintf(out->buffer, (size_t)out->buffer_len,
                     location == ROVABUS_LOC_ABORT ? "CANCEL %s\n%c" : "%s\n%c", mapped_path.c_str(), 0);
    if (n > 0 && n < out->buffer_len) {
        /* the count includes the zero byte, which snprintf formats as a character */
        out->op_len = (uint16_t)n;
        binf42d_write_packet(out, 0);
    } else {
        out->no_op = 1;
    }
    if (out->no_op) {
        rbus_log(g_rbus_log_cat_urih, LOG4C_PRIORITY_ERROR, "RbusFileSystemUriHandler : %s", kNotificationError);
        log_bin_file_42d_error(out, "communicatePathCreation");
        if (dr->pf_on_exception)
            dr->pf_on_exception(kNotificationError, 0);
        return false;
    }
    return true;
}

bool RbusFileSystemUriHandler::handleIllegalOp(RbusRestPacketContext *rpc, bool at_rova)
{
    if (illegal_op)
        return true;
    bool illegal;
    switch (rpc->method) {
    case ROVABUS_METHOD_POST:
    case ROVABUS_METHOD_GET:
    case ROVABUS_METHOD_DELETE:
        illegal = !at_rova;
        break;
    case ROVABUS_METHOD_GET_RESPONSE:
        illegal = at_rova;
        break;
    default:
        illegal = true;
        break;
    }
    if (!illegal)
        return false;
    illegal_op = true;
    rbus_log(g_rbus_log_cat_urih, LOG4C_PRIORITY_WARN, "RbusFileSystemUriHandler : illegal op : %d at (%s)",
             (int)rpc->method, at_rova ? "rova" : "qnc");
    comp_reg->getAckHandler()->sendIllegalOpResponse(rpc);
    return true;
}

void RbusFileSystemUriHandler::handleUnexpectedRestPacketTermination(RbusRestPacketContext *rpc)
{
    rbus_log(g_rbus_log_cat_urih, LOG4C_PRIORITY_WARN, "RbusFileSystemUriHandler : unexpected packet termination");
    if (fp) {
        fclose(fp);
        fp = nullptr;
        comp_reg->getAckHandler()->sendUnexpectedRestPacketTerminationResponse(rpc);
    }
    comp_reg->getRouter()->removeBinding(rpc);
}

/* ------------------------------------------------------------------ the box's handler */

RbusRovaFileSystemUriHandler::RbusRovaFileSystemUriHandler(RbusComponentRegistry *comp_reg,
                                                           RbusParsedUri *parsed_uri)
    : RbusFileSystemUriHandler(comp_reg, parsed_uri)
{
}

void RbusRovaFileSystemUriHandler::handleRestOp(RbusRestPacketContext *rpc)
{
    const bool last = rbus_is_last_location(rpc->location);
    switch (rpc->method) {
    case ROVABUS_METHOD_POST:
    case ROVABUS_METHOD_GET:
    case ROVABUS_METHOD_DELETE:
    case ROVABUS_METHOD_PUT:
        break;
    default:
        if (!illegal_op) {
            const char *name = rbus_get_enum_str(ROVABUS_EN_METHOD, (int)rpc->method);
            rbus_log(g_rbus_log_cat_urih, LOG4C_PRIORITY_ERROR,
                     "RbusRovaFileSystemUriHandler : handleRestOp : invalid op(%s)", name ? name : "ROVABUS_METHOD_???");
            illegal_op = true;
            comp_reg->getAckHandler()->sendIllegalOpResponse(rpc);
        }
        if (last)
            comp_reg->getRouter()->removeBinding(rpc);
        return;
    }

    if (!dv_expansion_completed)
        mapPath(rpc);

    if (dv_expansion_success) {
        switch (rpc->method) {
        case ROVABUS_METHOD_POST:
            handlePost(rpc);
            return;
        case ROVABUS_METHOD_GET:
            handleGet(rpc);
            return;
        case ROVABUS_METHOD_DELETE:
            handleDelete(rpc);
            return;
        default:
            /* PUT has no operation here: nothing is stored or answered, and the message is
             * let go at its end rather than left for the stale-message sweep. */
            if (last)
                comp_reg->getRouter()->removeBinding(rpc);
            return;
        }
    }
    if (last)
        comp_reg->getRouter()->removeBinding(rpc);
}

void RbusRovaFileSystemUriHandler::handlePost(RbusRestPacketContext *rpc)
{
    handleIncomingStream(rpc);
}

void RbusRovaFileSystemUriHandler::handleGet(RbusRestPacketContext *rpc)
{
    if (!resource_available_check_completed) {
        int fd = mapped_path.empty() ? -1 : rbus_fs_open_below(mappedBase(), relativePath(), O_RDONLY | O_NONBLOCK, 0,
                                                                false);
        resource_available = fd >= 0;
        if (resource_available) {
            struct stat st;
            if (fstat(fd, &st) == 0 && st.st_size <= INT32_MAX)
                rpc->size = (int32_t)st.st_size;
            close(fd);
        } else {
            comp_reg->getAckHandler()->sendUnavailableResourceResponse(rpc);
        }
        resource_available_check_completed = true;
    }
    if (rpc->location == ROVABUS_LOC_END || rpc->location == ROVABUS_LOC_BEGIN_END) {
        if (resource_available) {
            comp_reg->getAckHandler()->sendAckResponse(rpc);
            sendGetResponse(rpc);
        }
        comp_reg->getRouter()->removeBinding(rpc);
    } else if (rpc->location == ROVABUS_LOC_ABORT) {
        comp_reg->getAckHandler()->sendAckResponse(rpc);
        comp_reg->getRouter()->removeBinding(rpc);
    }
}

void RbusRovaFileSystemUriHandler::handleDelete(RbusRestPacketContext *rpc)
{
    if (rpc->location == ROVABUS_LOC_END || rpc->location == ROVABUS_LOC_BEGIN_END) {
        int err = ENOENT;
        if (!mapped_path.empty())
            err = rbus_fs_remove_below(mappedBase(), relativePath(), is_folder) == 0 ? 0 : errno;
        if (err == 0)
            comp_reg->getAckHandler()->sendAckResponse(rpc);
        else
            comp_reg->getAckHandler()->sendOpFailedResponse(rpc, err);
        comp_reg->getRouter()->removeBinding(rpc);
    } else if (rpc->location == ROVABUS_LOC_ABORT) {
        comp_reg->getAckHandler()->sendAckResponse(rpc);
        comp_reg->getRouter()->removeBinding(rpc);
    }
}

void RbusRovaFileSystemUriHandler::sendGetResponse(RbusRestPacketContext *rpc)
{
    RbusUtils::sendGetResponse(comp_reg, rpc, rpc->uri, mapped_path);
}
