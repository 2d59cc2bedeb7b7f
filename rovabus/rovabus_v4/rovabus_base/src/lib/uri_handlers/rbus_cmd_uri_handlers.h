/* The command URI handlers: exec and checked exec (RbusRovaExecCmdUriHandler) run a command
 * line received from the central controller in the background; exec-get
 * (RbusRovaExecGetCmdUriHandler) runs one on a worker thread with its output in a temporary
 * file and names that file in a GET_RESPONSE line. Running the controller's command lines
 * is what these URIs are for; the router hands them only messages from the controller. */
#ifndef RBUS_CMD_URI_HANDLERS_H
#define RBUS_CMD_URI_HANDLERS_H

#include "uri_handlers/rbus_uri_handler.h"

#include <pthread.h>
#include <stdio.h>
#include <string>

/* Exec-get commands that may run at once; a request beyond them is answered "int_err". */
#define RBUS_EXEC_GET_MAX_WORKERS 8
/* At teardown, commands still running after this many seconds are killed. */
#define RBUS_EXEC_GET_TEARDOWN_GRACE_SECS 5
/* The variable naming the folder of the exec-get output files. */
#define ROVABUS_OPS_TEMPFILE_DIR_ENV "ROVABUS_OPS_TEMPFILE_DIR"

class RbusRunnable {
public:
    virtual ~RbusRunnable() = default;
    virtual void *run() = 0;
};

class RbusThread {
public:
    RbusThread(RbusRunnable *runnable, bool joinable) : runnable(runnable), is_joinable(joinable) {}
    /* False when already running or the thread cannot be created. */
    bool start();
    /* Waits for a joinable thread; false when it is not joinable or not running. */
    bool join();
    pthread_t handle() const { return my_thread; }

private:
    pthread_t my_thread{};
    pthread_attr_t attr{};
    RbusRunnable *runnable; /* not owned */
    bool running = false;
    bool is_joinable;
};

class RbusRovaExecCmdUriHandler : public RbusUriHandler {
public:
    RbusRovaExecCmdUriHandler(RbusComponentRegistry *comp_reg, RbusParsedUri *parsed_uri);
    /* A checked-exec file still open is closed. */
    ~RbusRovaExecCmdUriHandler() override;
    void handleRestOp(RbusRestPacketContext *rpc) override;
    void handleUnexpectedRestPacketTermination(RbusRestPacketContext *rpc) override;

private:
    void setCommand(RbusRestPacketContext *rpc);
    void storeContent(RbusRestPacketContext *rpc);
    void run(RbusRestPacketContext *rpc);
    bool refuseIps(RbusRestPacketContext *rpc, const char *function, const std::string &folder);

    bool b_method_check_completed = false;
    bool b_set_command_completed = false;
    bool b_resource_creation_completed = false;
    bool b_is_exec_ips_uri = false;
    bool b_error_encountered = false;
    FILE *ips_fp = nullptr;
    std::string command;
    std::string arguments;
    std::string mapped_path;
    std::string ips_folder;   /* checked exec: the folder the file is stored below */
    std::string ips_relative; /* checked exec: the file's path below that folder */
};

class RbusRovaExecGetCmdUriHandler : public RbusUriHandler, public RbusRunnable {
public:
    RbusRovaExecGetCmdUriHandler(RbusComponentRegistry *comp_reg, RbusParsedUri *parsed_uri);
    ~RbusRovaExecGetCmdUriHandler() override;
    void handleRestOp(RbusRestPacketContext *rpc) override;
    void handleUnexpectedRestPacketTermination(RbusRestPacketContext *rpc) override;
    /* The worker's body, on its own thread: runs the command, writes the GET_RESPONSE line and
     * deletes the worker. */
    void *run() override;

private:
    RbusRestPacketContext *rpc = nullptr; /* the router's (handler) or an owned copy (worker) */
    bool owns_rpc = false;
    RbusThread my_thread;
    std::string command;
    std::string output_uri;
    std::string output_filepath;
    bool illegal_op = false;
};

/* Makers for the handler factory's table. */
RbusUriHandler *rbus_make_exec_cmd_uri_handler(RbusComponentRegistry *comp_reg, RbusParsedUri *parsed_uri);
RbusUriHandler *rbus_make_exec_get_cmd_uri_handler(RbusComponentRegistry *comp_reg, RbusParsedUri *parsed_uri);

/* Exec-get workers running now. */
int rbus_exec_get_workers_running(void);
/* Teardown: takes no new worker, waits for the running ones (killing, after grace_secs, the
 * commands still running) and joins every worker thread. The registry and the ops-logger
 * stream the workers use must live until it returns. Workers are taken again afterwards. */
void rbus_exec_get_workers_shutdown(int grace_secs);

/* The text as one shell word: in single quotes, each quote written as '\''. */
std::string rbus_shell_quote(const std::string &text);

#endif
