#include "uri_handlers/rbus_cmd_uri_handlers.h"

#include "db/rbus_db.h"
#include "dr/rbus_dr_context.h"
#include "uri_handlers/rbus_component_registry.h"
#include "uri_handlers/rbus_fs_safe_path.h"
#include "uri_handlers/rbus_uri_ack_handler.h"
#include "utils/acc_file_fnxs.h"
#include "utils/rbus_assert.h"
#include "utils/rbus_log.h"
#include "utils/rbus_strfnxs.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

#define LOG_URIH(prio, ...) rbus_log(g_rbus_log_cat_urih, prio, __VA_ARGS__)

long now_secs()
{
    return static_cast<long>(time(nullptr));
}

bool at_end(const RbusRestPacketContext *rpc)
{
    return rpc->location == ROVABUS_LOC_END || rpc->location == ROVABUS_LOC_BEGIN_END;
}

/* Signals that the program takes on its main thread: workers and their commands must not. */
const int kAsyncSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM};

/* The exec-get workers: counted and bounded, their threads joined (after they have ended)
 * when the next worker is taken and at teardown, their commands killed at teardown once the
 * grace time is over. */
class WorkerPool {
public:
    bool reserve()
    {
        std::lock_guard<std::mutex> lk(mutex);
        reapLocked();
        if (closing || running >= RBUS_EXEC_GET_MAX_WORKERS)
            return false;
        running++;
        return true;
    }
    void unreserve()
    {
        std::lock_guard<std::mutex> lk(mutex);
        running--;
        cv.notify_all();
    }
    /* Starts the thread with the program's signals blocked (the thread keeps that mask). */
    bool start(RbusThread &thread)
    {
        std::lock_guard<std::mutex> lk(mutex);
        sigset_t block, old;
        sigemptyset(&block);
        for (int s : kAsyncSignals)
            sigaddset(&block, s);
        pthread_sigmask(SIG_BLOCK, &block, &old);
        bool ok = thread.start();
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        if (ok)
            threads.push_back(thread.handle());
        return ok;
    }
    /* The worker's last call. */
    void finished()
    {
        std::lock_guard<std::mutex> lk(mutex);
        running--;
        done.push_back(pthread_self());
        cv.notify_all();
    }
    void childStarted(pid_t pgid)
    {
        std::lock_guard<std::mutex> lk(mutex);
        children.insert(pgid);
        if (killing)
            kill(-pgid, SIGKILL);
    }
    void childEnded(pid_t pgid)
    {
        std::lock_guard<std::mutex> lk(mutex);
        children.erase(pgid);
    }
    int numRunning()
    {
        std::lock_guard<std::mutex> lk(mutex);
        return running;
    }
    void shutdown(int grace_secs)
    {
        std::unique_lock<std::mutex> lk(mutex);
        closing = true;
        if (!cv.wait_for(lk, std::chrono::seconds(grace_secs), [this] { return running == 0; })) {
            LOG_URIH(LOG4C_PRIORITY_WARN, "RbusRovaExecGetCmdUriHandler: killing %d command(s) still running", running);
            killing = true;
            for (pid_t pg : children)
                kill(-pg, SIGKILL);
            cv.wait(lk, [this] { return running == 0; });
        }
        std::vector<pthread_t> all;
        all.swap(threads);
        done.clear();
        lk.unlock();
        for (pthread_t t : all)
            pthread_join(t, nullptr);
        lk.lock();
        closing = false;
        killing = false;
    }

private:
    void reapLocked()
    {
        for (pthread_t t : done) {
            pthread_join(t, nullptr);
            threads.erase(std::remove_if(threads.begin(), threads.end(),
                                         [t](pthread_t x) { return pthread_equal(x, t); }),
                          threads.end());
        }
        done.clear();
    }

    std::mutex mutex;
    std::condition_variable cv;
    int running = 0;
    bool closing = false;
    bool killing = false;
    std::vector<pthread_t> threads; /* started, not joined yet */
    std::vector<pthread_t> done;    /* ended, to be joined */
    std::set<pid_t> children;       /* process groups of running commands */
};

WorkerPool &pool()
{
    static WorkerPool p;
    return p;
}

/* "sh -c line" in a process group of its own, with default signal handling, waited for.
 * The wait status, or -1 when the shell could not be run. */
int run_shell_and_wait(const std::string &line)
{
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : kAsyncSignals)
        sigaddset(&defaults, s);
    for (int s : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char *argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>(line.c_str()), nullptr};
    pid_t pid;
    int rc = posix_spawn(&pid, "/bin/sh", nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return -1;
    pool().childStarted(pid);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            status = -1;
            break;
        }
    }
    pool().childEnded(pid);
    return status;
}

void *rbusthread_pthread_fnx(void *arg)
{
    RbusRunnable *runnable = static_cast<RbusRunnable *>(arg);
    RBUS_ASSERT_MSG(runnable, "runnable");
    runnable->run();
    return nullptr;
}

/* ".." as a component of a "/"-separated path. */
bool has_dotdot_component(const std::string &path)
{
    size_t start = 0;
    for (;;) {
        size_t end = path.find('/', start);
        if (path.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0)
            return true;
        if (end == std::string::npos)
            return false;
        start = end + 1;
    }
}

} // namespace

std::string rbus_shell_quote(const std::string &text)
{
    std::string out = "'";
    for (char ch : text) {
        if (ch == '\'')
            out += "'\\''";
        else
            out += ch;
    }
    return out + "'";
}

bool RbusThread::start()
{
    if (running)
        return false;
    pthread_attr_init(&attr);
    int detach_rc =
        pthread_attr_setdetachstate(&attr, is_joinable ? PTHREAD_CREATE_JOINABLE : PTHREAD_CREATE_DETACHED);
    running = pthread_create(&my_thread, &attr, rbusthread_pthread_fnx, runnable) == 0;
    pthread_attr_destroy(&attr);
    if (!is_joinable && running && detach_rc != 0) {
        int ret = pthread_detach(my_thread);
        RBUS_ASSERT(ret == 0);
    }
    return running;
}

bool RbusThread::join()
{
    if (!is_joinable || !running)
        return false;
    return pthread_join(my_thread, nullptr) == 0;
}

/* ------------------------------------------------------------------ exec, checked exec */

RbusRovaExecCmdUriHandler::RbusRovaExecCmdUriHandler(RbusComponentRegistry *comp_reg, RbusParsedUri *parsed_uri)
    : RbusUriHandler(comp_reg, parsed_uri)
{
    t_rbus_dr_context *dr_ctx = comp_reg->getConsumerConfig()->getDrContext();
    RBUS_ASSERT_MSG(dr_ctx, "dr_ctx");
}

RbusRovaExecCmdUriHandler::~RbusRovaExecCmdUriHandler()
{
    if (ips_fp)
        fclose(ips_fp);
}

void RbusRovaExecCmdUriHandler::handleRestOp(RbusRestPacketContext *rpc)
{
    RbusUriAckHandler *ack = comp_reg->getAckHandler();
    RbusRestPacketRouter *router = comp_reg->getRouter();
    if (rpc->location == ROVABUS_LOC_ABORT) {
        LOG_URIH(LOG4C_PRIORITY_WARN, "[%s] : op aborted\n", __PRETTY_FUNCTION__);
        ack->sendAckResponse(rpc);
        router->removeBinding(rpc);
        return;
    }
    if (!b_method_check_completed) {
        b_method_check_completed = true;
        if (rpc->method != ROVABUS_METHOD_PUT) {
            LOG_URIH(LOG4C_PRIORITY_ERROR, "[%s] : illegal method %d : for %s\n", __PRETTY_FUNCTION__, rpc->method,
                     rpc->getId().c_str());
            rbus_dr_dump_tracker_msg("DREXILOP E %ld %s", now_secs(), rpc->getId().c_str());
            ack->sendIllegalOpResponse(rpc);
            b_error_encountered = true;
        }
    }
    if (!b_error_encountered) {
        if (!b_set_command_completed && rpc->uri_present && rpc->session_present) {
            b_set_command_completed = true;
            setCommand(rpc);
        }
        if (b_set_command_completed && !b_error_encountered)
            storeContent(rpc);
    }
    if (b_error_encountered) {
        if (at_end(rpc))
            router->removeBinding(rpc);
        return;
    }
    if (!at_end(rpc))
        return;
    if (!b_set_command_completed) {
        /* Without a session name the command was never set: there is nothing to run. */
        LOG_URIH(LOG4C_PRIORITY_ERROR, "[%s] : no session name, no command : for %s\n", __PRETTY_FUNCTION__,
                 rpc->getId().c_str());
        rbus_dr_dump_tracker_msg("DREXNLCM E %ld %s", now_secs(), rpc->getId().c_str());
        ack->sendBadUriResponse(rpc);
        router->removeBinding(rpc);
        return;
    }
    rbus_dr_dump_tracker_msg("DREXSCHD D %ld %s", now_secs(), rpc->getId().c_str());
    ack->sendAckResponse(rpc);
    run(rpc);
}

bool RbusRovaExecCmdUriHandler::refuseIps(RbusRestPacketContext *rpc, const char *function, const std::string &folder)
{
    LOG_URIH(LOG4C_PRIORITY_ERROR, "[%s] : folder %s not found", function, folder.c_str());
    rbus_dr_dump_tracker_msg("DREXIPRU E %ld %s", now_secs(), rpc->getId().c_str());
    b_error_encountered = true;
    comp_reg->getAckHandler()->sendResourceCreationErrorResponse(rpc);
    return false;
}

void RbusRovaExecCmdUriHandler::setCommand(RbusRestPacketContext *rpc)
{
    t_rbus_dr_context *dr_ctx = comp_reg->getConsumerConfig()->getDrContext();
    const char *root = dr_ctx->exec_ips_uri_root;
    size_t root_len = root ? strlen(root) : 0;
    if (root_len > 0 && rpc->uri.compare(0, root_len, root) == 0) {
        b_is_exec_ips_uri = true;
        command = rpc->uri.substr(root_len);
    } else {
        command = parsed_uri ? parsed_uri->getValue("*") : "";
    }
    if (command.empty()) {
        LOG_URIH(LOG4C_PRIORITY_ERROR, "[%s] : null command in uri(%s) : for %s\n", __PRETTY_FUNCTION__,
                 rpc->uri.c_str(), rpc->getId().c_str());
        rbus_dr_dump_tracker_msg("DREXNLCM E %ld %s", now_secs(), rpc->getId().c_str());
        b_error_encountered = true;
        comp_reg->getAckHandler()->sendBadUriResponse(rpc);
        return;
    }
    mapped_path = comp_reg->getConsumerConfig()->getMappedPath(rpc->uri, rpc->session_name);
    if (!b_is_exec_ips_uri) {
        if (!mapped_path.empty() && acc_is_a_file(mapped_path.c_str()) == PQS_YES)
            command = mapped_path;
        return;
    }
    if (mapped_path.empty()) {
        LOG_URIH(LOG4C_PRIORITY_ERROR, "[%s] : mapping not found for uri(%s) for %s", __PRETTY_FUNCTION__,
                 rpc->uri.c_str(), rpc->getId().c_str());
        rbus_dr_dump_tracker_msg("DREXIPME E %ld %s", now_secs(), rpc->getId().c_str());
        b_error_encountered = true;
        comp_reg->getAckHandler()->sendResourceCreationErrorResponse(rpc);
        return;
    }
    size_t slash = mapped_path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : mapped_path.substr(0, slash));
    if (acc_is_a_folder(folder.c_str()) != PQS_YES || has_dotdot_component(command)) {
        refuseIps(rpc, __PRETTY_FUNCTION__, folder);
        return;
    }
    ips_folder = folder;
    ips_relative = command;
    command = folder + "/" + command;
}

void RbusRovaExecCmdUriHandler::storeContent(RbusRestPacketContext *rpc)
{
    if (!b_is_exec_ips_uri) {
        if (rpc->content && rpc->content_len > 0)
            arguments.append(reinterpret_cast<const char *>(rpc->content), rpc->content_len);
        return;
    }
    if (!b_resource_creation_completed) {
        b_resource_creation_completed = true;
        /* Stored below its folder without following a link planted there. */
        int fd = rbus_fs_open_below(ips_folder, ips_relative, O_WRONLY | O_CREAT | O_TRUNC, 0666, false);
        ips_fp = fd >= 0 ? fdopen(fd, "wb") : nullptr;
        if (!ips_fp) {
            int err = errno;
            if (fd >= 0)
                close(fd);
            LOG_URIH(LOG4C_PRIORITY_ERROR, "[%s] cannot open %s, errno %d", __PRETTY_FUNCTION__, command.c_str(), err);
            rbus_dr_dump_tracker_msg("DREXIPRC E %ld %s", now_secs(), rpc->getId().c_str());
            b_error_encountered = true;
            return;
        }
    }
    if (!ips_fp)
        return;
    if (rpc->content && rpc->content_len > 0 && fwrite(rpc->content, 1, rpc->content_len, ips_fp) != rpc->content_len) {
        LOG_URIH(LOG4C_PRIORITY_ERROR, "[%s] write error on %s, errno %d", __PRETTY_FUNCTION__, command.c_str(), errno);
        rbus_dr_dump_tracker_msg("DREXIPRW E %ld %s", now_secs(), rpc->getId().c_str());
        b_error_encountered = true;
        fclose(ips_fp);
        ips_fp = nullptr;
        return;
    }
    if (at_end(rpc)) {
        if (fclose(ips_fp) != 0) {
            LOG_URIH(LOG4C_PRIORITY_ERROR, "[%s] write error on %s, errno %d", __PRETTY_FUNCTION__, command.c_str(),
                     errno);
            rbus_dr_dump_tracker_msg("DREXIPRW E %ld %s", now_secs(), rpc->getId().c_str());
            b_error_encountered = true;
        }
        ips_fp = nullptr;
    }
}

void RbusRovaExecCmdUriHandler::run(RbusRestPacketContext *rpc)
{
    t_rbus_dr_context *dr_ctx = comp_reg->getConsumerConfig()->getDrContext();
    std::string args(arguments.c_str()); /* up to its first zero byte */
    std::vector<char> buf(args.begin(), args.end());
    buf.push_back('\0');
    std::string trimmed = rbus_trim(buf.data());
    std::string id = rpc->getId();
    rbus_dr_dump_tracker_msg("DREXBGNS I %ld %s %s %s", now_secs(), id.c_str(), command.c_str(), trimmed.c_str());
    const char *nice = dr_ctx->fifo_dr_remote_cmd_nice_value ? dr_ctx->fifo_dr_remote_cmd_nice_value : "0";
    std::string line = std::string("nice -n ") + nice + " ";
    if (b_is_exec_ips_uri)
        line += std::string(dr_ctx->check_n_exec_path ? dr_ctx->check_n_exec_path : "") + " " +
                rbus_shell_quote(command);
    else
        line += command + " " + trimmed;
    line += " 2>&1 &";
    int status = system(line.c_str());
    if (status == 0)
        LOG_URIH(LOG4C_PRIORITY_INFO, "[%s] Command execution: success \"%s\"", __PRETTY_FUNCTION__, line.c_str());
    else
        LOG_URIH(LOG4C_PRIORITY_WARN, "[%s] Command execution: failure \"%s\"", __PRETTY_FUNCTION__, line.c_str());
    rbus_dr_dump_tracker_msg("DREXENDS I %ld %s %d %s %s", now_secs(), id.c_str(), status, command.c_str(),
                             trimmed.c_str());
    comp_reg->getRouter()->removeBinding(rpc); /* deletes this handler */
}

void RbusRovaExecCmdUriHandler::handleUnexpectedRestPacketTermination(RbusRestPacketContext *rpc)
{
    LOG_URIH(LOG4C_PRIORITY_WARN, "[%s] : unexpected packet termination", __PRETTY_FUNCTION__);
    comp_reg->getAckHandler()->sendUnexpectedRestPacketTerminationResponse(rpc);
    comp_reg->getRouter()->removeBinding(rpc);
}

/* ------------------------------------------------------------------ exec-get */

RbusRovaExecGetCmdUriHandler::RbusRovaExecGetCmdUriHandler(RbusComponentRegistry *comp_reg, RbusParsedUri *parsed_uri)
    : RbusUriHandler(comp_reg, parsed_uri), my_thread(this, true)
{
}

RbusRovaExecGetCmdUriHandler::~RbusRovaExecGetCmdUriHandler()
{
    if (owns_rpc)
        delete rpc;
}

void RbusRovaExecGetCmdUriHandler::handleRestOp(RbusRestPacketContext *ctx)
{
    RbusUriAckHandler *ack = comp_reg->getAckHandler();
    RbusRestPacketRouter *router = comp_reg->getRouter();
    rpc = ctx;
    if (!illegal_op) {
        illegal_op = ctx->method != ROVABUS_METHOD_GET;
        if (illegal_op) {
            LOG_URIH(LOG4C_PRIORITY_WARN, "RbusRovaExecGetCmdUriHandler: illegal op : %d\n", ctx->method);
            ack->sendIllegalOpResponse(ctx);
        }
    }
    if (ctx->location == ROVABUS_LOC_ABORT) {
        LOG_URIH(LOG4C_PRIORITY_WARN, "RbusRovaExecGetCmdUriHandler: op aborted\n");
        ack->sendAckResponse(ctx);
        router->removeBinding(ctx);
        return;
    }
    if (!at_end(ctx))
        return;
    if (illegal_op) {
        router->removeBinding(ctx);
        return;
    }
    command = parsed_uri ? parsed_uri->getValue("*") : "";
    if (command.empty() || !ctx->content || ctx->content_len == 0) {
        LOG_URIH(LOG4C_PRIORITY_WARN, "RbusRovaExecGetCmdUriHandler: bad command or content\n");
        ack->sendBadUriResponse(ctx);
        router->removeBinding(ctx);
        return;
    }
    t_rbus_db_row *dir = rbus_db_nv_lookup(ROVABUS_DB_ENV_NAMESPACE_NAME, ROVABUS_OPS_TEMPFILE_DIR_ENV, 0);
    if (!dir || dir->num_fields < 1 || !dir->fields[0]) {
        LOG_URIH(LOG4C_PRIORITY_WARN, "RbusRovaExecGetCmdUriHandler: env var (%s) not set\n",
                 ROVABUS_OPS_TEMPFILE_DIR_ENV);
        ack->sendResourceCreationErrorResponse(ctx);
        router->removeBinding(ctx);
        return;
    }
    if (!pool().reserve()) {
        LOG_URIH(LOG4C_PRIORITY_WARN, "RbusRovaExecGetCmdUriHandler: %d commands running already, request refused\n",
                 RBUS_EXEC_GET_MAX_WORKERS);
        ack->sendInternalErrorResponse(ctx);
        router->removeBinding(ctx);
        return;
    }
    char path[ACC_MAX_PATH_LEN];
    if (!acc_create_temp_file(dir->fields[0], path, sizeof path)) {
        pool().unreserve();
        LOG_URIH(LOG4C_PRIORITY_WARN, "RbusRovaExecGetCmdUriHandler: temp file creation failed\n");
        ack->sendResourceCreationErrorResponse(ctx);
        router->removeBinding(ctx);
        return;
    }
    ack->sendAckResponse(ctx);
    output_uri.assign(reinterpret_cast<const char *>(ctx->content), ctx->content_len);
    output_filepath = path;

    /* The worker owns copies of what it needs and its own context; the router never sees it. */
    RbusRovaExecGetCmdUriHandler *worker = new RbusRovaExecGetCmdUriHandler(comp_reg, nullptr);
    worker->command = command;
    worker->output_uri = output_uri;
    worker->output_filepath = output_filepath;
    worker->rpc = new RbusRestPacketContext(*ctx);
    worker->rpc->content = nullptr;
    worker->rpc->content_len = 0;
    worker->owns_rpc = true;
    if (!pool().start(worker->my_thread)) {
        LOG_URIH(LOG4C_PRIORITY_WARN, "RbusRovaExecGetCmdUriHandler: worker thread not started for cmd (%s)\n",
                 command.c_str());
        delete worker;
        pool().unreserve();
    }
    router->removeBinding(ctx); /* deletes this handler, not the worker */
}

void *RbusRovaExecGetCmdUriHandler::run()
{
    std::string line = "(" + command + ") 1>" + rbus_shell_quote(output_filepath) + " 2>&1";
    LOG_URIH(LOG4C_PRIORITY_WARN, "RbusRovaExecGetCmdUriHandler: executing cmd (%s) in thread\n", line.c_str());
    if (run_shell_and_wait(line) == -1)
        LOG_URIH(LOG4C_PRIORITY_WARN, "RbusRovaExecGetCmdUriHandler: error while executing cmd (%s)\n", line.c_str());
    RbusUtils::sendGetResponse(comp_reg, rpc, output_uri, output_filepath);
    LOG_URIH(LOG4C_PRIORITY_WARN, "RbusRovaExecGetCmdUriHandler: completed executing cmd (%s)\n", line.c_str());
    delete this;
    pool().finished();
    return nullptr;
}

void RbusRovaExecGetCmdUriHandler::handleUnexpectedRestPacketTermination(RbusRestPacketContext *ctx)
{
    LOG_URIH(LOG4C_PRIORITY_WARN, "RbusRovaExecGetCmdUriHandler: unexpected packet termination");
    comp_reg->getAckHandler()->sendUnexpectedRestPacketTerminationResponse(ctx);
    comp_reg->getRouter()->removeBinding(ctx);
}

RbusUriHandler *rbus_make_exec_cmd_uri_handler(RbusComponentRegistry *comp_reg, RbusParsedUri *parsed_uri)
{
    return new RbusRovaExecCmdUriHandler(comp_reg, parsed_uri);
}

RbusUriHandler *rbus_make_exec_get_cmd_uri_handler(RbusComponentRegistry *comp_reg, RbusParsedUri *parsed_uri)
{
    return new RbusRovaExecGetCmdUriHandler(comp_reg, parsed_uri);
}

int rbus_exec_get_workers_running(void)
{
    return pool().numRunning();
}

void rbus_exec_get_workers_shutdown(int grace_secs)
{
    pool().shutdown(grace_secs);
}
