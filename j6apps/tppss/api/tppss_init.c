/* Library set-up: the demultiplexer devices first (the output program needs the kit loaded too),
 * then /dev/tsemit, whose failure does not stop the set-up, then the block's registers. */
#include "tppss_api.h"

#include "tvo_dev.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>

#define TPPSS_DMX_DEV "/dev/tppss_dmx"
#define TPPSS_DMX_IO_DEV "/dev/tppss_dmx_io"

/* register write request of /dev/tppss_dmx: offset, value */
struct tppss_init_reg_write {
    uint32_t offset;
    uint32_t val;
};
#define TPPSS_INIT_REQ_REG_WRITE 0x40084424u
#define TPPSS_REG_ENABLE 0x800u
#define TPPSS_REG_LOOPBACK 0x18u
#define TPPSS_LOOPBACK_TSOUT_TO_TSIN_VAL 0xAA03u

int g_dmx_fd = -1;
int g_dmx_io_fd = -1;
int g_max_num_tpp = -1;
loopback_mode g_tpp_loopback_mode;

static int tppss_open_dev(const char *path, int *fd)
{
    *fd = tvo_open(path, O_RDWR | O_SYNC);
    if (*fd < 0) {
        printf("Could not open %s.\n", path);
        return -1;
    }
    printf("Successfully opened %s device\n", path);
    return 0;
}

/* Demultiplexer step 1: both devices, in order; the first stays open when the second fails. */
static int tppss_init_dmx_open(void)
{
    if (g_dmx_fd < 0 && tppss_open_dev(TPPSS_DMX_DEV, &g_dmx_fd))
        return -1;
    if (g_dmx_io_fd < 0 && tppss_open_dev(TPPSS_DMX_IO_DEV, &g_dmx_io_fd))
        return -1;
    return 0;
}

static int tppss_init_reg_write(uint32_t offset, uint32_t val)
{
    struct tppss_init_reg_write m = {offset, val};
    int rc = tvo_ioctl(g_dmx_fd, TPPSS_INIT_REQ_REG_WRITE, &m);
    return rc < 0 ? -errno : rc;
}

/* Demultiplexer step 2: the input processors' state, the enable and the loopback registers. */
static int tppss_init_dmx_setup(const tppss_init_spec *ispec)
{
    g_max_num_tpp = 4;
    g_tpp_loopback_mode = ispec->lb_mode;
    printf("init spec.mode = %d\n", ispec->mode);
    printf("loopback_mode = %d\n", ispec->lb_mode);
    if (tppss_init_reg_write(TPPSS_REG_ENABLE, 1) != 0)
        return TPPSS_API_ERR_WR_ST0CTL;
    return tppss_init_reg_write(TPPSS_REG_LOOPBACK,
                                ispec->lb_mode == TPPSS_LOOP_TSOUT_TO_TSIN ? TPPSS_LOOPBACK_TSOUT_TO_TSIN_VAL : 0);
}

int tppss_init(const tppss_init_spec *ispec)
{
    if (!ispec)
        return TPPSS_API_ERR_NULL_INPUT;
    if (tppss_init_dmx_open())
        return -1;
    if (tsemit_open() != 0)
        printf("Could not open %s.\n", "/dev/tsemit");
    else
        printf("Successfully opened %s device\n", "/dev/tsemit");
    return tppss_init_dmx_setup(ispec);
}
