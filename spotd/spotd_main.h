/* spotd <spotd_config_file>: the ad playout daemon's start-up and shutdown (spotd_main.cpp). */
#ifndef SPOTD_MAIN_H
#define SPOTD_MAIN_H

/* Blocks SIGTERM, SIGINT and SIGUSR1 in the calling (main) thread, waits for SIGINT or SIGTERM
 * (SIGUSR1 is taken and ignored), then tears the components down. */
void spotd_sig_handler();

/* Asks for an orderly stop from any thread: the first call sends SIGTERM to the own process,
 * later calls return at once. 0. */
int spotd_deinit_handler(const void *unused);

#endif
