/* Bus packet bridge of the TS-over-UDP input: the parser writes every packet of the bus PID
 * into the FIFO "/tmp/rovabus_fifo" through a RovabusSink; the RovabusManager thread reads it
 * packet by packet and passes each packet as one FIFO record to the bus driver rbus_fifo_dr.
 *
 * Start-up order:
 *   RovabusSink *sink = RovabusSink::Create();   // null: FIFO unusable, exit with 255
 *   RovabusManager *mgr = new RovabusManager();  // opens the FIFO, never blocks
 *   if (!mgr->IsFifoOpen()) exit(255);
 *   mgr->Init();                       // blocks until the ops-logger FIFO has its reader
 *   mgr->StartRovaBusManagerThread();
 * Init() may run on any thread (for example one the start-up can give up on); the bridge
 * thread keeps SIGPIPE blocked itself, whichever thread ran Init(). */
#ifndef ROVA_ROVABUS_MANAGER_H
#define ROVA_ROVABUS_MANAGER_H

#include "telvo_source_sink.h"

#include "dr/rbus_dr_context.h"

#include <atomic>
#include <cstdint>
#include <pthread.h>
#include <string>

/* Length of one TS packet of the bus. */
#define ROVABUS_TS_PACKET_LEN 188

/* The parser's end of the bus FIFO. The FIFO belongs to this process alone (mode 0600) and
 * the sink never waits: a full FIFO (the bridge or rbus_fifo_dr stalled) drops the packet. */
class RovabusSink : public TelvoSink {
public:
    /* Creates the FIFO "/tmp/rovabus_fifo" (through the path seam) with mode 0600 and opens it
     * read-write, non-blocking. A FIFO of ours left by an earlier run is replaced; anything
     * else at the path (a file, a link, a FIFO of another user) or a failed mkfifo/open is
     * logged with its reason and gives null: the caller ends the process with status 255. */
    static RovabusSink *Create();
    ~RovabusSink() override;

    /* The sink takes only whole writes: these two do nothing and return 0. */
    int GetWritableBuffer(int size, unsigned char **data, int *len) override;
    int CommitWritableBuffer(unsigned char *data, int len) override;
    /* Writes the bytes (one packet: atomic up to PIPE_BUF) without waiting. Returns the
     * result of the write: len, or -1 when the packet was dropped (FIFO full, counted). */
    int WriteBuffer(unsigned char *data, int len) override;

    /* Packets dropped because the FIFO was full. */
    uint64_t Drops() const { return drops_.load(std::memory_order_relaxed); }
    /* The resolved path of the FIFO. */
    const std::string &Path() const { return path_; }

    RovabusSink(const RovabusSink &) = delete;
    RovabusSink &operator=(const RovabusSink &) = delete;

private:
    RovabusSink(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::string path_;
    std::atomic<uint64_t> drops_{0};
    std::atomic<int64_t> last_drop_log_ms_{INT64_MIN / 2};
    std::atomic<uint64_t> drops_logged_{0};
};

class RovabusManager {
public:
    /* Opens "/tmp/rovabus_fifo" read-write (made by RovabusSink::Create) as its own blocking
     * descriptor. Only a FIFO of this user is taken; on failure prints
     * "Error: Unable to open FIFO file" and IsFifoOpen() is false. Never blocks. */
    RovabusManager();
    /* Stops and joins the thread, closes the descriptors and the bus database it opened.
     * Writes no end record. */
    ~RovabusManager();

    bool IsFifoOpen() const { return fifo_fd_ >= 0; }

    /* ROVABUS_Init(); prints "Error: ROVABUS_Init failed" when it gives 0. Returns its result.
     * Blocks until the ops-logger FIFO has a reader. */
    int Init();
    /* 0 when a variable is missing, 1 when the outgoing FIFO is ready, 2 when it is not. */
    int ROVABUS_Init();

    /* Starts the bridge thread. 0, or the pthread_create error ("Error: pthread_create
     * failed\n"); EBADF without an open FIFO, EBUSY when it runs already. */
    int StartRovaBusManagerThread();
    static void *ThreadEntryFunc(void *arg);

    /* Write errors reported so far (at most 5). */
    int WriteErrorsReported() const { return errors_reported_.load(); }
    /* Packets handed to the outgoing endpoint so far (written or failed). */
    uint64_t PacketsForwarded() const { return forwarded_.load(); }

    RovabusManager(const RovabusManager &) = delete;
    RovabusManager &operator=(const RovabusManager &) = delete;

private:
    void Run();
    void ReportNoOp(const char *context);

    int fifo_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    pthread_t thread_{};
    bool thread_started_ = false;
    bool db_opened_ = false;
    bool env_read_ = false;
    t_rbus_dr_context ctx_{};
    unsigned char packet_[ROVABUS_TS_PACKET_LEN] = {};
    std::atomic<int> errors_reported_{0};
    std::atomic<uint64_t> forwarded_{0};
};

#endif
