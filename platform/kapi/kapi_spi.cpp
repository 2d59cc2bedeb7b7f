/* SPI core of the kernel-API layer (kapi/spi.h). */
#include <kapi/spi.h>
#include <kapi/control.h>
#include <kapi/gv7601.h>
#include <kapi/mem.h>
#include <kapi/printk.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <time.h>
#include <vector>

namespace {

struct BoardDev {
    std::string name;
    struct spi_device *spi = nullptr;
    kapi_spi_chip chip{};
    kapi_spi_stats st{};
};

struct Core {
    std::recursive_mutex m; /* devices, drivers, binding */
    std::mutex bus;         /* one message at a time */
    std::map<std::string, BoardDev *> devs;
    std::vector<struct spi_driver *> drivers;
    bool board_declared = false;
};

Core &core()
{
    static Core *c = new Core;
    return *c;
}

/* The board file's devices, declared once before the first driver looks for them. */
void declare_board(Core &c)
{
    if (c.board_declared)
        return;
    c.board_declared = true;
    kapi_gv7601_attach();
}

/* Called with c.m held. */
int bind(BoardDev *d, struct spi_driver *drv)
{
    d->spi->kapi_driver = drv;
    int rc = drv->probe ? drv->probe(d->spi) : 0;
    if (rc) {
        d->spi->kapi_driver = nullptr;
        printk(KERN_WARNING "spi %s: probe of driver %s failed: %d\n", d->name.c_str(), drv->driver.name, rc);
    }
    return rc;
}

void unbind(BoardDev *d)
{
    struct spi_driver *drv = d->spi->kapi_driver;
    if (!drv)
        return;
    if (drv->remove)
        drv->remove(d->spi);
    d->spi->kapi_driver = nullptr;
    dev_set_drvdata(&d->spi->dev, nullptr);
}

void put_word(std::vector<u8> &bits, u32 w, unsigned bytes)
{
    for (unsigned i = bytes; i-- > 0;)
        bits.push_back((u8)(w >> (8 * i)));
}

u32 get_word(const u8 *p, unsigned bytes)
{
    u32 w = 0;
    for (unsigned i = 0; i < bytes; i++)
        w = (w << 8) | p[i];
    return w;
}

/* Sleeps the time `bits` take at `hz`, as the shift register does. */
void shift_time(size_t bits, u32 hz)
{
    if (!hz || !bits)
        return;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    unsigned long long ns = (unsigned long long)bits * 1000000000ull / hz;
    ts.tv_sec += (time_t)(ns / 1000000000ull);
    ts.tv_nsec += (long)(ns % 1000000000ull);
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec++;
        ts.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

struct Piece {
    struct spi_transfer *t;
    unsigned bytes; /* per word */
    size_t off;     /* in the frame's bit stream */
};

} // namespace

extern "C" {

int spi_sync(struct spi_device *spi, struct spi_message *m)
{
    if (!spi || !m)
        return -EINVAL;
    BoardDev *d = static_cast<BoardDev *>(spi->kapi_board);
    if (!d)
        return -ENODEV;
    m->spi = spi;
    m->actual_length = 0;
    struct spi_transfer *t;
    /* check every transfer before anything moves */
    list_for_each_entry(t, &m->transfers, transfer_list)
    {
        unsigned bpw = t->bits_per_word ? t->bits_per_word : (spi->bits_per_word ? spi->bits_per_word : 8);
        if (bpw != 8 && bpw != 16 && bpw != 32)
            return m->status = -EINVAL;
        if (t->len % (bpw / 8))
            return m->status = -EINVAL;
        if (t->len && !t->tx_buf && !t->rx_buf)
            return m->status = -EINVAL;
    }
    Core &c = core();
    std::lock_guard<std::mutex> bus(c.bus);
    if (kapi_fault_hit("spi_sync")) {
        d->st.failed++;
        return m->status = -EIO;
    }
    d->st.messages++;
    std::vector<u8> tx, rx;
    std::vector<Piece> pieces;
    size_t total_bits = 0;
    int last_hint = 0;
    u32 hz = spi->max_speed_hz;
    auto run_frame = [&]() {
        if (tx.empty())
            return;
        rx.assign(tx.size(), 0);
        if (d->chip.frame)
            d->chip.frame(d->chip.ctx, tx.data(), rx.data(), tx.size());
        else
            std::fill(rx.begin(), rx.end(), 0xff); /* nothing drives the line */
        d->st.frames++;
        shift_time(tx.size() * 8, hz);
        for (const Piece &p : pieces) {
            if (!p.t->rx_buf)
                continue;
            for (unsigned i = 0; i < p.t->len / p.bytes; i++) {
                u32 w = get_word(&rx[p.off + i * p.bytes], p.bytes);
                u8 *dst = static_cast<u8 *>(p.t->rx_buf) + i * p.bytes;
                if (p.bytes == 1)
                    *dst = (u8)w;
                else if (p.bytes == 2) {
                    u16 h = (u16)w;
                    memcpy(dst, &h, 2);
                } else
                    memcpy(dst, &w, 4);
            }
        }
        total_bits += tx.size() * 8;
        tx.clear();
        pieces.clear();
    };
    list_for_each_entry(t, &m->transfers, transfer_list)
    {
        unsigned bpw = t->bits_per_word ? t->bits_per_word : (spi->bits_per_word ? spi->bits_per_word : 8);
        unsigned bytes = bpw / 8;
        if (t->speed_hz)
            hz = t->speed_hz;
        pieces.push_back(Piece{t, bytes, tx.size()});
        for (unsigned i = 0; i < t->len / bytes; i++) {
            u32 w = 0;
            if (t->tx_buf) {
                const u8 *src = static_cast<const u8 *>(t->tx_buf) + i * bytes;
                if (bytes == 1) {
                    w = *src;
                } else if (bytes == 2) {
                    u16 h;
                    memcpy(&h, src, 2);
                    w = h;
                } else {
                    memcpy(&w, src, 4);
                }
            }
            put_word(tx, w, bytes);
        }
        m->actual_length += t->len;
        bool last = t->transfer_list.next == &m->transfers;
        if (t->delay_usecs)
            shift_time(t->delay_usecs, 1000000);
        if (last)
            last_hint = t->cs_change;
        else if (t->cs_change)
            run_frame(); /* chip select released between transfers */
    }
    run_frame(); /* the McSPI driver releases chip select at the end whatever the hint */
    d->st.last_cs_hint = last_hint;
    d->st.cs_hints += last_hint != 0;
    d->st.last_bits = (unsigned)total_bits;
    m->status = 0;
    if (m->complete)
        m->complete(m->context);
    return 0;
}

int spi_register_driver(struct spi_driver *drv)
{
    if (!drv || !drv->driver.name)
        return -EINVAL;
    Core &c = core();
    std::lock_guard<std::recursive_mutex> g(c.m);
    declare_board(c);
    c.drivers.push_back(drv);
    for (auto &kv : c.devs)
        if (!kv.second->spi->kapi_driver && kv.second->name == drv->driver.name)
            bind(kv.second, drv);
    return 0;
}

void spi_unregister_driver(struct spi_driver *drv)
{
    Core &c = core();
    std::lock_guard<std::recursive_mutex> g(c.m);
    for (auto &kv : c.devs)
        if (kv.second->spi->kapi_driver == drv)
            unbind(kv.second);
    for (auto it = c.drivers.begin(); it != c.drivers.end(); ++it)
        if (*it == drv) {
            c.drivers.erase(it);
            break;
        }
}

int kapi_spi_device_add(const char *name, int bus, int cs, u32 max_speed_hz, const struct kapi_spi_chip *chip)
{
    if (!name || !*name)
        return -EINVAL;
    Core &c = core();
    std::lock_guard<std::recursive_mutex> g(c.m);
    if (c.devs.count(name))
        return -EEXIST;
    BoardDev *d = new BoardDev;
    d->name = name;
    if (chip)
        d->chip = *chip;
    d->spi = static_cast<struct spi_device *>(kzalloc(sizeof(struct spi_device), GFP_KERNEL));
    if (!d->spi) {
        delete d;
        return -ENOMEM;
    }
    snprintf(d->spi->dev.name, sizeof d->spi->dev.name, "spi%d.%d", bus, cs);
    snprintf(d->spi->modalias, sizeof d->spi->modalias, "%s", name);
    d->spi->bus_num = bus;
    d->spi->chip_select = (u8)cs;
    d->spi->max_speed_hz = max_speed_hz;
    d->spi->bits_per_word = 8;
    d->spi->kapi_board = d;
    c.devs[name] = d;
    for (struct spi_driver *drv : c.drivers)
        if (d->name == drv->driver.name)
            return bind(d, drv);
    return 0;
}

int kapi_spi_device_remove(const char *name)
{
    Core &c = core();
    std::lock_guard<std::recursive_mutex> g(c.m);
    auto it = c.devs.find(name ? name : "");
    if (it == c.devs.end())
        return -ENOENT;
    BoardDev *d = it->second;
    unbind(d);
    c.devs.erase(it);
    {
        std::lock_guard<std::mutex> bus(c.bus); /* no message of it is still on the wire */
    }
    kfree(d->spi);
    delete d;
    return 0;
}

int kapi_spi_device_bound(const char *name)
{
    Core &c = core();
    std::lock_guard<std::recursive_mutex> g(c.m);
    auto it = c.devs.find(name ? name : "");
    return it != c.devs.end() && it->second->spi->kapi_driver != nullptr;
}

int kapi_spi_get_stats(const char *name, struct kapi_spi_stats *st)
{
    Core &c = core();
    std::lock_guard<std::recursive_mutex> g(c.m);
    auto it = c.devs.find(name ? name : "");
    if (it == c.devs.end())
        return -ENOENT;
    std::lock_guard<std::mutex> bus(c.bus);
    if (st)
        *st = it->second->st;
    return 0;
}

} /* extern "C" */
