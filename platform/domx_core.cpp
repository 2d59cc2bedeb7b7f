#include "domx_core.h"
#include "tvo_physalloc.h"

extern "C" uint32_t DomxCore_mapUsrVirtualAddr2phy(const void *usr_virt)
{
    return tvo_virt_to_phys(usr_virt);
}
