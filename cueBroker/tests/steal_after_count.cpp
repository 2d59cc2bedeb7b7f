/* Another reader that strikes at the worst moment: when armed, each reading of a queue's
 * attributes by the code under test is followed at once by one message taken from that queue,
 * so a count of waiting messages is always one too many when it is used. */
#include "telvo_test_peer.h"

#include <dlfcn.h>

namespace telvo_test {
int stealAfterCount;
}

extern "C" int mq_getattr(mqd_t queue, struct mq_attr *attr)
{
    using Real = int (*)(mqd_t, struct mq_attr *);
    static Real real = (Real)dlsym(RTLD_NEXT, "mq_getattr");
    int r = real(queue, attr);
    if (r == 0 && telvo_test::stealAfterCount > 0 && attr->mq_curmsgs > 0) {
        --telvo_test::stealAfterCount;
        char buf[65536];
        struct timespec past = {0, 0};
        mq_timedreceive(queue, buf, sizeof buf, nullptr, &past);
    }
    return r;
}
