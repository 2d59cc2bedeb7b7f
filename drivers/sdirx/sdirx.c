/*
 * sdirx: the GV7601 SDI receiver on SPI.
 *
 * Two faces: a V4L2 subdevice through which the board's capture driver asks which standard
 * arrives on the SDI input (and which also sets the FPGA's SDI input to 10 or 20 bits), and
 * /dev/sdirx for one user at a time: register peek and poke, the chip's ancillary-data
 * buffer, and the board's system time clock (read, sleep until, timed FPGA write).
 *
 * All register traffic that must not interleave (a peek or poke, the ancillary buffer with
 * its 0x00A switching, the standard query) holds buf_lock. The lock lives in the chip
 * record, not in the SPI data, so that remove can wait for a holder and nobody ever sleeps
 * on freed memory. The module takes no reference on itself: the node, class and cdev come
 * and go with the SPI device, and an open file keeps the module as any open file does.
 */
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/fs.h>
#include <linux/fcntl.h>
#include <linux/cdev.h>
#include <linux/device.h>
#include <linux/slab.h>
#include <linux/mutex.h>
#include <linux/spinlock.h>
#include <linux/sched.h>
#include <linux/delay.h>
#include <linux/uaccess.h>
#include <linux/string.h>
#include <linux/time.h>
#include <linux/spi/spi.h>
#include <linux/videodev2.h>
#include <media/v4l2-subdev.h>
#include <mach/j6_fpga.h>

#include "sdirx_ioctl.h"

#define SDIRX_NAME "sdirx"
#define SDIRX_NODE_MODE 0600

/* registers of the GV7601 */
#define SDIRX_REG_ANC_CTRL 0x00A      /* 0x000A: host reads the ancillary buffer */
#define SDIRX_REG_WORDS_ACTIVE 0x01F
#define SDIRX_REG_WORDS_TOTAL 0x020
#define SDIRX_REG_LINES_TOTAL 0x021
#define SDIRX_REG_STD_LOCK 0x022      /* active lines, bit 11 interlaced, bits 15-14 1080p kind */
#define SDIRX_REG_SYNC_LOCK 0x023
#define SDIRX_REG_HD_AUDIO_CFG 0x200
#define SDIRX_REG_HD_AUDIO_STATUS 0x206
#define SDIRX_REG_SD_AUDIO_STATUS 0x406
#define SDIRX_REG_SD_AUDIO_CFG 0x408
#define SDIRX_REG_ANC_BUF 0x800
#define SDIRX_REG_ANC_USER_DATA 0x806 /* user words of the first packet */

#define SDIRX_ANC_ON 0x000A
#define SDIRX_ANC_OFF 0x0002
#define SDIRX_HD_AUDIO_SETUP 0x0AA4
#define SDIRX_SD_AUDIO_SETUP 0xAAAA

#define SDIRX_CMD_READ 0x8000
#define SDIRX_CMD_AUTOINC 0x1000
#define SDIRX_ADDR_MASK 0x0FFF
#define SDIRX_MAX_WRITE_WORDS 1023
#define SDIRX_BUF_WORDS 1024
#define SDIRX_READ_MAX_BYTES 1024
/* a read must fetch the second buffer word, which says whether data is there */
#define SDIRX_READ_MIN_BYTES 4
#define SDIRX_READ_POLL_MS 20

#define SDIRX_SPI_HZ 1000000
/* longest sleep towards an STC target: 4500 ticks of 90 kHz */
#define SDIRX_MAX_WAIT_NS 50000000ULL
#define SDIRX_MAX_WAIT_TICKS 4500ULL
/* the FPGA driver's sleep: relative, on the monotonic clock (the kernel's hrtimer modes) */
#define SDIRX_SLEEP_MODE_REL 1

/* standard ids above bit 47, as the board kernel's capture driver defines them */
#define SDIRX_STD_720P_60 (1ULL << 48)
#define SDIRX_STD_1080I_60 (1ULL << 49)
#define SDIRX_STD_1080I_50 (1ULL << 50)
#define SDIRX_STD_480P_60 (1ULL << 51)
#define SDIRX_STD_576P_50 (1ULL << 52)
#define SDIRX_STD_720P_50 (1ULL << 55)
#define SDIRX_STD_1080P_25 (1ULL << 56)
#define SDIRX_STD_1080P_30 (1ULL << 57)
#define SDIRX_STD_1080P_24 (1ULL << 58)
#define SDIRX_STD_1080P_50 (1ULL << 59)
#define SDIRX_STD_1080P_60 (1ULL << 60)

static int debug;
module_param(debug, int, 0644);
MODULE_PARM_DESC(debug, "Debug level (0-2)");

struct sdirx_spi {
    struct spi_device *spi;
};

struct sdirx_chip {
    struct v4l2_subdev sd;
    struct sdirx_spi *spidata; /* NULL while no SPI device is bound */
    struct mutex buf_lock;
    v4l2_std_id std;
    u16 tx[SDIRX_BUF_WORDS + 1];
    u16 rx[SDIRX_BUF_WORDS + 1];
    u8 anc_bytes[SDIRX_ANC_READ_MAX];
    /* the character device, present while the SPI device is bound */
    dev_t devno;
    int region;
    int cdev_added;
    struct cdev cdev;
    struct class *class;
    struct device *node;
};

/* one chip per board */
static struct sdirx_chip g_sdirx;
static DEFINE_SPINLOCK(g_sdirx_open_lock);
static int g_sdirx_open_count;

/* ---- SPI ---- */

static int sdirx_spi_xfer(struct spi_device *spi, const void *tx, void *rx, unsigned len, u8 bits, int cs_hold)
{
    struct spi_transfer t;
    struct spi_message m;

    memset(&t, 0, sizeof t);
    t.tx_buf = tx;
    t.rx_buf = rx;
    t.len = len;
    t.bits_per_word = bits;
    t.cs_change = cs_hold;
    spi_message_init(&m);
    spi_message_add_tail(&t, &m);
    return spi_sync(spi, &m);
}

/* Writes count words from addr on; caller holds buf_lock. */
static int sdirx_write_regs(struct sdirx_chip *chip, u16 addr, const u16 *data, unsigned count)
{
    if (count > SDIRX_MAX_WRITE_WORDS)
        return -EINVAL;
    chip->tx[0] = (addr & SDIRX_ADDR_MASK) | SDIRX_CMD_AUTOINC;
    memcpy(&chip->tx[1], data, count * 2);
    return sdirx_spi_xfer(chip->spidata->spi, chip->tx, NULL, (count + 1) * 2, 16, 0);
}

static int sdirx_write_reg(struct sdirx_chip *chip, u16 addr, u16 value)
{
    return sdirx_write_regs(chip, addr, &value, 1);
}

/* One register in one 32-bit word; a failed transfer reads as 0xFFFF. Caller holds buf_lock. */
static int sdirx_read_reg(struct sdirx_chip *chip, u16 addr, u16 *value)
{
    u32 tx = (u32)(SDIRX_CMD_READ | SDIRX_CMD_AUTOINC | (addr & SDIRX_ADDR_MASK)) << 16;
    u32 rx = 0;
    int ret = sdirx_spi_xfer(chip->spidata->spi, &tx, &rx, 4, 32, 0);

    *value = ret ? 0xFFFF : (u16)(rx & 0xFFFF);
    return ret;
}

/* count words from addr on into chip->rx[1..]; caller holds buf_lock. */
static int sdirx_read_buf(struct sdirx_chip *chip, u16 addr, unsigned count)
{
    if (count > SDIRX_BUF_WORDS)
        return -EINVAL;
    memset(chip->tx, 0, (count + 1) * 2);
    chip->tx[0] = SDIRX_CMD_READ | SDIRX_CMD_AUTOINC | (addr & SDIRX_ADDR_MASK);
    return sdirx_spi_xfer(chip->spidata->spi, chip->tx, chip->rx, (count + 1) * 2, 16, 1);
}

/* ---- V4L2 subdevice ---- */

static int sdirx_s_std(struct v4l2_subdev *sd, v4l2_std_id std)
{
    if (debug > 0)
        printk(KERN_DEBUG "%s: Start of adv7611_setstd 0x%llx..\n", sd->name, (unsigned long long)std);
    if (debug > 0)
        printk(KERN_DEBUG "%s: End of adv7611 set standard...\n", sd->name);
    return 0;
}

static int sdirx_s_stream(struct v4l2_subdev *sd, int enable)
{
    if (debug > 0)
        printk(KERN_DEBUG "%s: Start of sdirx_s_stream %d\n", sd->name, enable);
    return 0;
}

static v4l2_std_id sdirx_decide(int interlaced, u16 lines, u16 words, u16 std_lock)
{
    unsigned kind = (std_lock >> 14) & 3;

    if (interlaced) {
        if (lines == 525)
            return V4L2_STD_525_60;
        if (lines == 625)
            return V4L2_STD_625_50;
        if (lines == 1124 || lines == 1125)
            return words >= 2640 ? SDIRX_STD_1080I_50 : SDIRX_STD_1080I_60;
        return 0;
    }
    if (lines == 525)
        return SDIRX_STD_480P_60;
    if (lines == 625)
        return SDIRX_STD_576P_50;
    if (lines == 749 || lines == 750)
        return words > 1650 ? SDIRX_STD_720P_50 : SDIRX_STD_720P_60;
    if (lines == 1124 || lines == 1125) {
        if (kind == 0) {
            if (words > 2749)
                return SDIRX_STD_1080P_24;
            return words >= 2640 ? SDIRX_STD_1080P_25 : SDIRX_STD_1080P_30;
        }
        if (kind == 2)
            return words >= 2640 ? SDIRX_STD_1080P_50 : SDIRX_STD_1080P_60;
    }
    return 0;
}

/* Caller holds buf_lock with the SPI device bound. */
static int sdirx_querystd_locked(struct sdirx_chip *chip, v4l2_std_id *std_id)
{
    const char *name = chip->sd.name;
    u16 std_lock, sync, words_active, words_total, lines_total, lines_active;
    u16 sd_audio = 0, hd_audio = 0, check;
    const char *vlock, *hlock;
    int interlaced, audio_ok, ret;
    v4l2_std_id id;

    ret = sdirx_read_reg(chip, SDIRX_REG_STD_LOCK, &std_lock);
    if (!ret)
        ret = sdirx_read_reg(chip, SDIRX_REG_SYNC_LOCK, &sync);
    if (!ret)
        ret = sdirx_read_reg(chip, SDIRX_REG_WORDS_ACTIVE, &words_active);
    if (!ret)
        ret = sdirx_read_reg(chip, SDIRX_REG_WORDS_TOTAL, &words_total);
    if (!ret)
        ret = sdirx_read_reg(chip, SDIRX_REG_LINES_TOTAL, &lines_total);
    if (ret)
        return ret;
    words_active &= 0x3FFF;
    words_total &= 0x3FFF;
    lines_total &= 0x7FF;
    lines_active = std_lock & 0x7FF;
    interlaced = (std_lock >> 11) & 1;
    vlock = (sync & 2) ? "Vsync" : "NoVsync";
    hlock = (sync & 1) ? "Hsync" : "NoHsync";
    if (debug > 0) {
        printk(KERN_DEBUG "%s: Words per line %u/%u Lines per frame %u/%u\n", name, words_active, words_total,
               lines_active, lines_total);
        printk(KERN_DEBUG "%s: SyncLock: %s %s StdLock: 0x%04x\n", name, vlock, hlock, std_lock);
    }

    audio_ok = !sdirx_read_reg(chip, SDIRX_REG_SD_AUDIO_STATUS, &sd_audio);
    if (audio_ok)
        audio_ok = !sdirx_read_reg(chip, SDIRX_REG_HD_AUDIO_STATUS, &hd_audio);
    if (debug > 0) {
        printk(KERN_DEBUG "%s: SD audio status 0x%x\n", name, sd_audio);
        printk(KERN_DEBUG "%s: HD audio status 0x%x\n", name, hd_audio);
    }

    if (lines_total == 0)
        return -EINVAL;
    id = sdirx_decide(interlaced, lines_total, words_total, std_lock);
    if (!id) {
        printk(KERN_ERR "Std detection failed: interlaced_flag: %u words per line %u/%u Lines per frame %u/%u "
                        "SyncLock: %s %s StdLock: 0x%04x\n",
               interlaced, words_active, words_total, lines_active, lines_total, vlock, hlock, std_lock);
        return -EINVAL;
    }
    chip->std = id;
    *std_id = id;

    /* audio set-up; the read-backs only tell whether the chip answered */
    if (audio_ok && !sdirx_write_reg(chip, SDIRX_REG_SD_AUDIO_CFG, SDIRX_SD_AUDIO_SETUP) &&
        !sdirx_read_reg(chip, SDIRX_REG_SD_AUDIO_CFG, &check) &&
        !sdirx_write_reg(chip, SDIRX_REG_HD_AUDIO_CFG, SDIRX_HD_AUDIO_SETUP))
        sdirx_read_reg(chip, SDIRX_REG_HD_AUDIO_CFG, &check);

    sdirx_write_reg(chip, SDIRX_REG_ANC_CTRL, SDIRX_ANC_OFF);
    j6_fpga_si_20bit(!(id == V4L2_STD_525_60 || id == V4L2_STD_625_50));
    return 0;
}

static int sdirx_querystd(struct v4l2_subdev *sd, v4l2_std_id *std_id)
{
    struct sdirx_chip *chip = container_of(sd, struct sdirx_chip, sd);
    int ret;

    mutex_lock(&chip->buf_lock);
    ret = chip->spidata ? sdirx_querystd_locked(chip, std_id) : -ENODEV;
    mutex_unlock(&chip->buf_lock);
    return ret;
}

static const struct v4l2_subdev_core_ops sdirx_core_ops = {
    .s_std = sdirx_s_std,
};

static const struct v4l2_subdev_video_ops sdirx_video_ops = {
    .querystd = sdirx_querystd,
    .s_stream = sdirx_s_stream,
};

static const struct v4l2_subdev_ops sdirx_ops = {
    .core = &sdirx_core_ops,
    .video = &sdirx_video_ops,
};

/* ---- the board's STC ---- */

static u64 sdirx_stc_now(u64 *aux)
{
    u64 stc = 0, latch = 0;
    u32 ext = 0, status = 0, seq = 0;

    j6_fpga_stc_read(&stc, &latch, &ext, &status, &seq);
    if (aux)
        *aux = latch;
    return stc;
}

/* Sleeps until the STC reaches target (at most 50 ms), at least min_ns. */
static long sdirx_sleep_to(u64 target, u32 min_ns)
{
    u64 now = sdirx_stc_now(NULL);
    u64 wait = 0;
    struct timespec ts;

    if (target > now) {
        u64 ticks = target - now;
        wait = ticks >= SDIRX_MAX_WAIT_TICKS ? SDIRX_MAX_WAIT_NS : ticks * 100000 / 9;
    }
    if (wait < min_ns)
        wait = min_ns;
    if (!wait)
        return 0;
    /* a minimum of a second or more is carried in the seconds */
    ts.tv_sec = (long)(wait / NSEC_PER_SEC);
    ts.tv_nsec = (long)(wait % NSEC_PER_SEC);
    return j6_fpga_hrtimer_nanosleep(&ts, NULL, SDIRX_SLEEP_MODE_REL, CLOCK_MONOTONIC);
}

/* ---- character device ---- */

static int sdirx_open(struct inode *inode, struct file *filp)
{
    int busy;

    if (!(filp->f_mode & FMODE_READ)) {
        printk(KERN_ERR "TX Not supported\n");
        return -EACCES;
    }
    spin_lock(&g_sdirx_open_lock);
    busy = g_sdirx_open_count++ > 0;
    if (busy)
        g_sdirx_open_count--;
    spin_unlock(&g_sdirx_open_lock);
    if (busy) {
        printk(KERN_ERR "sdirx: already open\n");
        return -EACCES;
    }
    filp->private_data = &g_sdirx;
    return 0;
}

static int sdirx_release(struct inode *inode, struct file *filp)
{
    spin_lock(&g_sdirx_open_lock);
    g_sdirx_open_count--;
    spin_unlock(&g_sdirx_open_lock);
    return 0;
}

/* One look at the ancillary buffer: 1 data copied, 0 none yet, or an error. */
static int sdirx_read_once(struct sdirx_chip *chip, char __user *buf, size_t n)
{
    int ret;

    mutex_lock(&chip->buf_lock);
    if (!chip->spidata) {
        mutex_unlock(&chip->buf_lock);
        printk(KERN_ERR "sdirx: No spi dev\n");
        return -ENODEV;
    }
    ret = sdirx_write_reg(chip, SDIRX_REG_ANC_CTRL, SDIRX_ANC_ON);
    if (!ret) {
        ret = sdirx_read_buf(chip, SDIRX_REG_ANC_BUF, n / 2);
        if (ret)
            printk(KERN_ERR "sdirx: Read buffer fail\n");
        /* the chip goes back to filling the buffer whatever the read did */
        sdirx_write_reg(chip, SDIRX_REG_ANC_CTRL, SDIRX_ANC_OFF);
    }
    /* data is there when the buffer's second word is set */
    if (!ret && chip->rx[2])
        ret = copy_to_user(buf, &chip->rx[1], n) ? -EFAULT : 1;
    mutex_unlock(&chip->buf_lock);
    return ret;
}

static ssize_t sdirx_read(struct file *filp, char __user *buf, size_t count, loff_t *ppos)
{
    struct sdirx_chip *chip = filp->private_data;
    size_t n;
    int ret;

    if (!chip) {
        printk(KERN_ERR "sdirx: No channel\n");
        return -ENODEV;
    }
    if (count < SDIRX_READ_MIN_BYTES)
        return -EINVAL;
    n = min_t(size_t, count & ~(size_t)1, SDIRX_READ_MAX_BYTES);
    for (;;) {
        ret = sdirx_read_once(chip, buf, n);
        if (ret < 0)
            return ret;
        if (ret > 0)
            return n;
        if (filp->f_flags & O_NONBLOCK)
            return -EAGAIN;
        if (signal_pending(current))
            return -ERESTARTSYS;
        msleep_interruptible(SDIRX_READ_POLL_MS);
        if (signal_pending(current))
            return -ERESTARTSYS;
    }
}

static long sdirx_peekpoke(struct sdirx_chip *chip, struct file *filp, struct j6_spi_peekpoke __user *urec)
{
    struct j6_spi_peekpoke rec;
    u16 value;
    long ret;

    if (!chip) {
        printk(KERN_ERR "sdirx: No channel\n");
        return -ENODEV;
    }
    ret = mutex_lock_interruptible(&chip->buf_lock);
    if (ret)
        return ret;
    if (!chip->spidata) {
        printk(KERN_ERR "sdirx: No spi dev\n");
        ret = -ENODEV;
        goto out;
    }
    if (copy_from_user(&rec, urec, sizeof rec)) {
        ret = -EFAULT;
        goto out;
    }
    if (rec.flags & J6_SPI_PEEKPOKE_WRITE) {
        /* writing the chip needs a file open for writing */
        if (!(filp->f_mode & FMODE_WRITE)) {
            ret = -EACCES;
            goto out;
        }
        ret = sdirx_write_reg(chip, (u16)rec.subaddr, (u16)rec.data);
    } else {
        ret = sdirx_read_reg(chip, (u16)rec.subaddr, &value);
        rec.data = value;
        if (copy_to_user(urec, &rec, sizeof rec))
            ret = -EFAULT;
    }
out:
    mutex_unlock(&chip->buf_lock);
    return ret;
}

static long sdirx_anc_read(struct sdirx_chip *chip, struct sdirx_anc_read __user *urec)
{
    struct sdirx_anc_read rec;
    unsigned i;
    long ret;

    if (copy_from_user(&rec, urec, sizeof rec))
        return -EFAULT;
    if (rec.count > SDIRX_ANC_READ_MAX)
        return -EINVAL;
    mutex_lock(&chip->buf_lock);
    if (!chip->spidata) {
        printk(KERN_ERR "sdirx: No spi dev\n");
        ret = -ENODEV;
        goto out;
    }
    ret = rec.count ? sdirx_read_buf(chip, SDIRX_REG_ANC_USER_DATA, rec.count) : 0;
    if (ret)
        goto out;
    for (i = 0; i < rec.count; i++)
        chip->anc_bytes[i] = (u8)chip->rx[1 + i];
    if (copy_to_user((void __user *)(unsigned long)rec.buf, chip->anc_bytes, rec.count))
        ret = -EFAULT;
out:
    mutex_unlock(&chip->buf_lock);
    return ret;
}

static long sdirx_timed_write(struct file *filp, struct sdirx_timed_write __user *urec)
{
    struct sdirx_timed_write rec;
    long ret, slept;

    /* FPGA registers, like the chip's, need a file open for writing */
    if (!(filp->f_mode & FMODE_WRITE))
        return -EACCES;
    if (copy_from_user(&rec, urec, sizeof rec))
        return -EFAULT;
    ret = j6_fpga_writev(rec.words[0], rec.words[1], rec.words[2]);
    slept = sdirx_sleep_to(rec.stc, rec.min_wait_ns);
    /* an interrupted sleep says so; a failed write is never hidden behind a good sleep */
    return slept ? slept : ret;
}

static long sdirx_ioctl(struct file *filp, unsigned int cmd, unsigned long arg)
{
    struct sdirx_chip *chip = filp->private_data;
    void __user *uarg = (void __user *)arg;
    struct sdirx_stc_wait wait;
    struct sdirx_stc stc;

    if (_IOC_TYPE(cmd) != J6_SPI_IOC_MAGIC)
        return -ENOTTY;
    if ((_IOC_DIR(cmd) & (_IOC_READ | _IOC_WRITE)) &&
        !access_ok((_IOC_DIR(cmd) & _IOC_READ) ? VERIFY_WRITE : VERIFY_READ, uarg, _IOC_SIZE(cmd)))
        return -EFAULT;

    switch (cmd) {
    case J6_SPI_IOC_PEEKPOKE:
        return sdirx_peekpoke(chip, filp, uarg);
    case SDIRX_IOC_STC_WAIT:
        if (copy_from_user(&wait, uarg, sizeof wait))
            return -EFAULT;
        return sdirx_sleep_to(wait.stc, wait.min_wait_ns);
    case SDIRX_IOC_STC_READ:
        memset(&stc, 0, sizeof stc);
        stc.stc = sdirx_stc_now(&stc.aux);
        return copy_to_user(uarg, &stc, sizeof stc) ? -EFAULT : 0;
    case SDIRX_IOC_TIMED_WRITE:
        return sdirx_timed_write(filp, uarg);
    case SDIRX_IOC_ANC_READ:
        return sdirx_anc_read(chip, uarg);
    default:
        return -ENOTTY;
    }
}

static const struct file_operations sdirx_fops = {
    .owner = THIS_MODULE,
    .open = sdirx_open,
    .release = sdirx_release,
    .read = sdirx_read,
    .unlocked_ioctl = sdirx_ioctl,
};

/* The chip's registers and the FPGA's sleeps are the owner's only. */
static char *sdirx_devnode(struct device *dev, mode_t *mode)
{
    if (mode)
        *mode = SDIRX_NODE_MODE;
    return NULL;
}

static void sdirx_chrdev_destroy(struct sdirx_chip *chip)
{
    if (chip->node)
        device_destroy(chip->class, chip->devno);
    chip->node = NULL;
    if (chip->class)
        class_destroy(chip->class);
    chip->class = NULL;
    if (chip->cdev_added)
        cdev_del(&chip->cdev);
    chip->cdev_added = 0;
    if (chip->region)
        unregister_chrdev_region(chip->devno, 1);
    chip->region = 0;
}

static int sdirx_chrdev_create(struct sdirx_chip *chip)
{
    int ret;

    ret = alloc_chrdev_region(&chip->devno, 0, 1, SDIRX_NAME);
    if (ret < 0) {
        printk("\nsdirx: Module intialization failed.\t\tcould not register character device\n");
        return -ENODEV;
    }
    chip->region = 1;
    cdev_init(&chip->cdev, &sdirx_fops);
    chip->cdev.owner = THIS_MODULE;
    ret = cdev_add(&chip->cdev, chip->devno, 1);
    if (ret) {
        printk(KERN_ERR "sdirx :Error %d adding cdev\t\t\t\t ..error no:\n", ret);
        sdirx_chrdev_destroy(chip);
        return ret;
    }
    chip->cdev_added = 1;
    chip->class = class_create(THIS_MODULE, SDIRX_NAME);
    if (IS_ERR(chip->class)) {
        chip->class = NULL;
        sdirx_chrdev_destroy(chip);
        return -EIO;
    }
    chip->class->devnode = sdirx_devnode;
    chip->node = device_create(chip->class, NULL, chip->devno, chip, SDIRX_NAME);
    if (IS_ERR(chip->node)) {
        ret = PTR_ERR(chip->node);
        chip->node = NULL;
        sdirx_chrdev_destroy(chip);
        return ret;
    }
    return 0;
}

/* ---- SPI driver ---- */

static int sdirx_probe(struct spi_device *spi)
{
    struct sdirx_chip *chip = &g_sdirx;
    struct sdirx_spi *sdata;
    int ret;

    if (chip->spidata) {
        ret = -EBUSY; /* one chip per board */
        goto done;
    }
    sdata = kzalloc(sizeof *sdata, GFP_KERNEL);
    if (!sdata) {
        ret = -ENOMEM;
        goto done;
    }
    sdata->spi = spi;
    spi->max_speed_hz = SDIRX_SPI_HZ;

    v4l2_spi_subdev_init(&chip->sd, spi, &sdirx_ops);
    ret = sdirx_chrdev_create(chip);
    if (ret) {
        v4l2_device_unregister_subdev(&chip->sd);
        kfree(sdata);
        goto done;
    }
    mutex_lock(&chip->buf_lock);
    chip->spidata = sdata;
    mutex_unlock(&chip->buf_lock);
done:
    printk(KERN_ERR "sdirx_probe returns %d\n", ret);
    return ret;
}

static int sdirx_remove(struct spi_device *spi)
{
    struct sdirx_chip *chip = &g_sdirx;
    struct sdirx_spi *sdata;

    /* no standard query starts or is still running after this */
    v4l2_device_unregister_subdev(&chip->sd);
    /* no new open: the node, class and cdev go with the chip */
    sdirx_chrdev_destroy(chip);
    /* a holder of the lock ends its transfer first; files still open then see no SPI device */
    mutex_lock(&chip->buf_lock);
    sdata = chip->spidata;
    chip->spidata = NULL;
    mutex_unlock(&chip->buf_lock);
    kfree(sdata);
    return 0;
}

static struct spi_driver sdirx_driver = {
    .driver = {
        .name = SDIRX_NAME,
        .owner = THIS_MODULE,
    },
    .probe = sdirx_probe,
    .remove = __devexit_p(sdirx_remove),
};

static int __init sdirx_init(void)
{
    memset(&g_sdirx, 0, sizeof g_sdirx);
    mutex_init(&g_sdirx.buf_lock);
    g_sdirx_open_count = 0;
    return spi_register_driver(&sdirx_driver);
}

static void __exit sdirx_exit(void)
{
    spi_unregister_driver(&sdirx_driver);
}

module_init(sdirx_init);
module_exit(sdirx_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("GV7601 SDI receiver driver");
