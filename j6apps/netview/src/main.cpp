#include "netview.h"

#include <stdlib.h>

int main(int argc, char **argv) { exit(netview_main(argc, argv)); }
