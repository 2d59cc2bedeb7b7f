/* cueBroker <configuration file> */
#include "cue_broker.h"

int main(int argc, char **argv) { return cueBrokerMain(argc, argv); }
