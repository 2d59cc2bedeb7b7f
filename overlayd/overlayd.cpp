/* overlayd: the graphics overlay daemon. Takes no arguments. */
#include "gfx_main.h"

int main(int argc, char **argv)
{
    return overlayd_main(argc, argv);
}
