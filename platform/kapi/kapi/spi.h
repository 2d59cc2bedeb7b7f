/* SPI core of the kernel-API layer: SPI devices of the board, their drivers, and
 * synchronous messages.
 *
 * The board declares its SPI devices (a name, bus, chip select and clock) before any
 * driver loads, as the board file does; each device is a chip model that answers the bits
 * shifted to it. A driver registered under a device's name is bound to it at once (probe);
 * unregistering the driver, or removing the device (kapi_spi_device_remove, as an unbind
 * does), calls its remove.
 *
 * spi_sync() sends one message: its transfers in order, chip select asserted from the
 * first to the end of the message. The controller is the board's McSPI: a transfer's
 * cs_change releases chip select between transfers, and on the last transfer (the hint
 * to keep it asserted for the next message) it is recorded and ignored, as that
 * controller's driver does. Words are shifted most significant bit first, bits_per_word
 * (8, 16 or 32) at a time from buffers of host-order words; a transfer takes the time its
 * bits take at the device's clock. One message at a time per bus. The fault point
 * "spi_sync" (kapi/control.h) fails a message with -EIO before any bit moves. */
#ifndef KAPI_SPI_H
#define KAPI_SPI_H

#include <kapi/types.h>
#include <kapi/list.h>
#include <kapi/fs.h>

KAPI_BEGIN_DECLS

struct spi_driver;

struct device_driver {
    const char *name;
    struct module *owner;
};

struct spi_device {
    struct device dev;
    u32 max_speed_hz;
    u8 chip_select;
    u8 mode;
    u8 bits_per_word;
    int bus_num;
    char modalias[32];
    struct spi_driver *kapi_driver; /* the layer's: the bound driver */
    void *kapi_board;               /* the layer's: the board's record */
};

struct spi_driver {
    int (*probe)(struct spi_device *spi);
    int (*remove)(struct spi_device *spi);
    void (*shutdown)(struct spi_device *spi);
    struct device_driver driver;
    struct list_head kapi_list; /* the layer's */
};

struct spi_transfer {
    const void *tx_buf;
    void *rx_buf;
    unsigned len; /* bytes */
    dma_addr_t tx_dma;
    dma_addr_t rx_dma;
    unsigned cs_change : 1;
    u8 bits_per_word; /* 0: the device's */
    u16 delay_usecs;
    u32 speed_hz;     /* 0: the device's */
    struct list_head transfer_list;
};

struct spi_message {
    struct list_head transfers;
    struct spi_device *spi;
    unsigned is_dma_mapped : 1;
    void (*complete)(void *context);
    void *context;
    unsigned actual_length;
    int status;
    struct list_head queue;
    void *state;
};

static inline void spi_message_init(struct spi_message *m)
{
    __builtin_memset(m, 0, sizeof *m);
    INIT_LIST_HEAD(&m->transfers);
}

static inline void spi_message_add_tail(struct spi_transfer *t, struct spi_message *m)
{
    list_add_tail(&t->transfer_list, &m->transfers);
}

/* 0 or a negative errno; also in message->status. */
int spi_sync(struct spi_device *spi, struct spi_message *message);
int spi_register_driver(struct spi_driver *sdrv);
void spi_unregister_driver(struct spi_driver *sdrv);

static inline void *spi_get_drvdata(struct spi_device *spi)
{
    return dev_get_drvdata(&spi->dev);
}

static inline void spi_set_drvdata(struct spi_device *spi, void *data)
{
    dev_set_drvdata(&spi->dev, data);
}

/* ---- the board's side ---- */

/* A chip on the bus. `frame` is called once for every stretch of chip select: `tx` holds
 * the bits shifted in (nbytes bytes, in the order they left, first bit in bit 7 of byte 0),
 * and the chip fills `rx` with what it shifts out meanwhile. */
struct kapi_spi_chip {
    void (*frame)(void *ctx, const u8 *tx, u8 *rx, size_t nbytes);
    void *ctx;
};

/* Declares a board device; a driver of that name already registered is bound. 0, -EEXIST,
 * or the probe's error (the device stays, unbound). */
int kapi_spi_device_add(const char *name, int bus, int cs, u32 max_speed_hz, const struct kapi_spi_chip *chip);
/* Unbinds (the driver's remove) and removes the device. 0 or -ENOENT. */
int kapi_spi_device_remove(const char *name);
/* 1 when a driver is bound to the device. */
int kapi_spi_device_bound(const char *name);

struct kapi_spi_stats {
    unsigned messages;      /* messages that reached the chip */
    unsigned failed;        /* messages failed by the fault point */
    unsigned frames;        /* chip-select stretches */
    unsigned cs_hints;      /* messages whose last transfer asked to keep chip select */
    int last_cs_hint;       /* that hint on the last message */
    unsigned last_bits;     /* bits shifted by the last message */
};
int kapi_spi_get_stats(const char *name, struct kapi_spi_stats *st);

KAPI_END_DECLS

#endif
