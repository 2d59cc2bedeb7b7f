/* asrund <sch file name> <ver file name> */
#include "asrund.h"

int main(int argc, char **argv)
{
    return asrund_main(argc, argv);
}
