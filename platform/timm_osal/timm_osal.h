/* The TIMM OSAL calls the IL clients use, as the simulated board offers them: tasks (SCHED_RR at
 * the priority asked, with a stack size and a name; default scheduling where real-time is
 * refused), counting semaphores, pipes of fixed-size messages, event flags, the allocator and
 * trace printing by group. Timeouts are milliseconds, TIMM_OSAL_SUSPEND waits without limit,
 * TIMM_OSAL_NO_SUSPEND not at all. Written for this system; the kit's own headers take its place
 * on the board. */
#ifndef TVO_TIMM_OSAL_H
#define TVO_TIMM_OSAL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void *TIMM_OSAL_PTR;
typedef uint32_t TIMM_OSAL_U32;
typedef int32_t TIMM_OSAL_S32;

typedef enum TIMM_OSAL_ERRORTYPE {
    TIMM_OSAL_ERR_NONE = 0,
    TIMM_OSAL_ERR_ALLOC = 1,
    TIMM_OSAL_ERR_PARAMETER = 2,
    TIMM_OSAL_ERR_UNKNOWN = 3,
    TIMM_OSAL_WAR_TIMEOUT = 4,
    TIMM_OSAL_ERR_PIPE_FULL = 5,
    TIMM_OSAL_ERR_PIPE_EMPTY = 6,
    TIMM_OSAL_ERR_PIPE_CREATE = 7,
    TIMM_OSAL_ERR_TASK_CREATE = 8,
} TIMM_OSAL_ERRORTYPE;

#define TIMM_OSAL_SUSPEND 0xFFFFFFFFu
#define TIMM_OSAL_NO_SUSPEND 0u

/* Tasks */
typedef void (*TIMM_OSAL_TaskProc)(TIMM_OSAL_U32 argc, TIMM_OSAL_PTR argv);
TIMM_OSAL_ERRORTYPE TIMM_OSAL_CreateTask(TIMM_OSAL_PTR *task, TIMM_OSAL_TaskProc fn, TIMM_OSAL_U32 argc,
                                         TIMM_OSAL_PTR argv, TIMM_OSAL_U32 stack_size, TIMM_OSAL_U32 priority,
                                         const char *name);
/* Waits for the task's end and frees it. */
TIMM_OSAL_ERRORTYPE TIMM_OSAL_DeleteTask(TIMM_OSAL_PTR task);
void TIMM_OSAL_SleepTask(TIMM_OSAL_U32 ms);

/* Semaphores */
TIMM_OSAL_ERRORTYPE TIMM_OSAL_SemaphoreCreate(TIMM_OSAL_PTR *sem, TIMM_OSAL_U32 initial);
TIMM_OSAL_ERRORTYPE TIMM_OSAL_SemaphoreObtain(TIMM_OSAL_PTR sem, TIMM_OSAL_U32 timeout);
TIMM_OSAL_ERRORTYPE TIMM_OSAL_SemaphoreRelease(TIMM_OSAL_PTR sem);
TIMM_OSAL_ERRORTYPE TIMM_OSAL_SemaphoreDelete(TIMM_OSAL_PTR sem);

/* Pipes: pipe_size / message_size messages of message_size bytes (fixed) or at most that. */
TIMM_OSAL_ERRORTYPE TIMM_OSAL_CreatePipe(TIMM_OSAL_PTR *pipe, TIMM_OSAL_U32 pipe_size, TIMM_OSAL_U32 message_size,
                                         TIMM_OSAL_U32 fixed);
TIMM_OSAL_ERRORTYPE TIMM_OSAL_DeletePipe(TIMM_OSAL_PTR pipe);
/* TIMM_OSAL_ERR_PIPE_FULL without room when not waiting; TIMM_OSAL_WAR_TIMEOUT after a wait. */
TIMM_OSAL_ERRORTYPE TIMM_OSAL_WriteToPipe(TIMM_OSAL_PTR pipe, const void *msg, TIMM_OSAL_U32 size,
                                          TIMM_OSAL_U32 timeout);
TIMM_OSAL_ERRORTYPE TIMM_OSAL_ReadFromPipe(TIMM_OSAL_PTR pipe, void *buf, TIMM_OSAL_U32 size,
                                           TIMM_OSAL_U32 *actual, TIMM_OSAL_U32 timeout);
TIMM_OSAL_ERRORTYPE TIMM_OSAL_GetPipeReadyMessageCount(TIMM_OSAL_PTR pipe, TIMM_OSAL_U32 *count);

/* Event flags */
typedef enum TIMM_OSAL_EVENT_OPERATION {
    TIMM_OSAL_EVENT_AND = 0,
    TIMM_OSAL_EVENT_AND_CONSUME = 1,
    TIMM_OSAL_EVENT_OR = 2,
    TIMM_OSAL_EVENT_OR_CONSUME = 3,
} TIMM_OSAL_EVENT_OPERATION;
TIMM_OSAL_ERRORTYPE TIMM_OSAL_EventCreate(TIMM_OSAL_PTR *ev);
TIMM_OSAL_ERRORTYPE TIMM_OSAL_EventDelete(TIMM_OSAL_PTR ev);
/* TIMM_OSAL_EVENT_OR sets the bits, TIMM_OSAL_EVENT_AND keeps only them. */
TIMM_OSAL_ERRORTYPE TIMM_OSAL_EventSet(TIMM_OSAL_PTR ev, TIMM_OSAL_U32 flags, TIMM_OSAL_EVENT_OPERATION op);
/* Waits until any (OR) or all (AND) requested bits are set; *retrieved = the flags then; the
 * _CONSUME forms clear the requested bits. TIMM_OSAL_WAR_TIMEOUT when they did not come. */
TIMM_OSAL_ERRORTYPE TIMM_OSAL_EventRetrieve(TIMM_OSAL_PTR ev, TIMM_OSAL_U32 requested, TIMM_OSAL_EVENT_OPERATION op,
                                            TIMM_OSAL_U32 *retrieved, TIMM_OSAL_U32 timeout);

/* Allocator: zero-filled; alignment a power of two (0: the default). */
TIMM_OSAL_PTR TIMM_OSAL_Malloc(TIMM_OSAL_U32 size, int contiguous, TIMM_OSAL_U32 alignment, TIMM_OSAL_U32 segment);
void TIMM_OSAL_Free(TIMM_OSAL_PTR p);
TIMM_OSAL_ERRORTYPE TIMM_OSAL_Memset(TIMM_OSAL_PTR p, uint8_t value, TIMM_OSAL_U32 size);
TIMM_OSAL_ERRORTYPE TIMM_OSAL_Memcpy(TIMM_OSAL_PTR dst, const void *src, TIMM_OSAL_U32 size);
/* Blocks allocated and not freed. */
long TIMM_OSAL_BlocksOut(void);

/* Trace by group: a line is printed on standard error when its group's bit is in the mask
 * (TIMM_OSAL_TRACEGRP_ERROR by default), with the group's name first. */
#define TIMM_OSAL_TRACEGRP_ERROR (1u << 0)
#define TIMM_OSAL_TRACEGRP_INFO (1u << 1)
#define TIMM_OSAL_TRACEGRP_DEBUG (1u << 2)
#define TIMM_OSAL_TRACEGRP_OMXBASE (1u << 3)
void TIMM_OSAL_SetTraceGrp(TIMM_OSAL_U32 mask);
void TIMM_OSAL_TraceGrp(TIMM_OSAL_U32 group, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
#define TIMM_OSAL_Error(...) TIMM_OSAL_TraceGrp(TIMM_OSAL_TRACEGRP_ERROR, __VA_ARGS__)
#define TIMM_OSAL_Info(...) TIMM_OSAL_TraceGrp(TIMM_OSAL_TRACEGRP_INFO, __VA_ARGS__)
#define TIMM_OSAL_Debug(...) TIMM_OSAL_TraceGrp(TIMM_OSAL_TRACEGRP_DEBUG, __VA_ARGS__)

#ifdef __cplusplus
}
#endif

#endif
