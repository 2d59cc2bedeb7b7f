/* The overlay daemon as a whole: start-up, the command loop and shutdown. */
#ifndef GFX_MAIN_H
#define GFX_MAIN_H

/* Seconds the threads get to end after the scene queues are interrupted. */
#define GFX_SHUTDOWN_GRACE_S 2

/* Runs the daemon; returns its exit status: 0 after "quit", 1 when it could not start
 * or its command queue failed. */
int overlayd_main(int argc, char **argv);

#endif
