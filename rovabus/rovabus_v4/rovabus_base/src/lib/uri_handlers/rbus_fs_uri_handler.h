/* The file-system URI handlers of the box's inbox and outbox: POST stores the content in the
 * file the URI maps to and announces its path to rbus_cfs, GET reports an existing file,
 * DELETE removes it. */
#ifndef RBUS_FS_URI_HANDLER_H
#define RBUS_FS_URI_HANDLER_H

#include "uri_handlers/rbus_uri_handler.h"

#include <stdint.h>
#include <stdio.h>
#include <string>

class RbusFileSystemUriHandler : public RbusUriHandler {
public:
    RbusFileSystemUriHandler(RbusComponentRegistry *comp_reg, RbusParsedUri *parsed_uri);
    /* A destination still open is closed; it stays as far as written, unannounced. */
    ~RbusFileSystemUriHandler() override;

    void handleUnexpectedRestPacketTermination(RbusRestPacketContext *rpc) override;

protected:
    void mapPath(RbusRestPacketContext *rpc);
    void handleIncomingStream(RbusRestPacketContext *rpc);
    /* Announces the mapped path (with "CANCEL " after ABORT) on the path-notification FIFO. */
    bool communicatePathCreation(int32_t size, t_rbus_location location);
    bool handleIllegalOp(RbusRestPacketContext *rpc, bool at_rova);
    /* The path below the mapped folder (for the component-wise, link-refusing access). */
    std::string relativePath() const { return mapped_path.substr(mapped_base_len); }
    std::string mappedBase() const { return mapped_path.substr(0, mapped_base_len); }

    bool uri_to_fs_completed = false;
    bool uri_to_fs_success = false;
    bool dest_creation_completed = false;
    FILE *fp = nullptr;
    bool write_error = false;
    std::string notf_file;
    bool illegal_op = false;
    bool dv_expansion_completed = false;
    bool dv_expansion_success = false;
    std::string mapped_path;
    bool is_folder = false;
    size_t mapped_base_len = 0;
    /* The URI was refused (its path would leave the mapped folder): nothing is done. */
    bool uri_refused = false;

private:
    void mapUritoFSPath(RbusRestPacketContext *rpc);
    void expandDVs(RbusRestPacketContext *rpc);
    int createDestination(RbusRestPacketContext *rpc);
    void closeAfterWriteError(RbusRestPacketContext *rpc);
};

class RbusRovaFileSystemUriHandler : public RbusFileSystemUriHandler {
public:
    RbusRovaFileSystemUriHandler(RbusComponentRegistry *comp_reg, RbusParsedUri *parsed_uri);
    void handleRestOp(RbusRestPacketContext *rpc) override;

private:
    void handlePost(RbusRestPacketContext *rpc);
    void handleGet(RbusRestPacketContext *rpc);
    void handleDelete(RbusRestPacketContext *rpc);
    void sendGetResponse(RbusRestPacketContext *rpc);

    bool resource_available_check_completed = false;
    bool resource_available = false;
};

#endif
