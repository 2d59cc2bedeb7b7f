/* The board's GV7601 SDI receiver on the SPI bus (kapi/gv7601.h). */
#include <kapi/gv7601.h>
#include <kapi/spi.h>

#include "tvo_sdi_input.h"

#include <cstring>
#include <mutex>

namespace {

constexpr unsigned kRegs = 4096;
constexpr u16 kCmdRead = 0x8000;
constexpr u16 kCmdAutoInc = 0x1000;

/* Video format registers, as the chip reports the standards of the board's input. */
struct Format {
    const char *name;
    u16 words_active, words_total, lines_total, lines_active;
    bool interlaced;
};
const Format kFormats[] = {
    {"1080i50", 1920, 2640, 1125, 1080, true},
    {"1080i60", 1920, 2200, 1125, 1080, true},
    {"720p60", 1280, 1650, 750, 720, false},
    {"576i", 720, 864, 625, 576, true},
    {"480i", 720, 858, 525, 487, true},
};

struct Chip {
    std::mutex m;
    u16 regs[kRegs] = {};
    bool pinned[kRegs] = {};
    kapi_gv7601_stats st{};
};

Chip &chip()
{
    static Chip *c = new Chip;
    return *c;
}

/* Called with the lock. */
u16 read_reg(Chip &c, unsigned reg)
{
    reg &= kRegs - 1;
    if (c.pinned[reg] || reg < 0x01F || reg > 0x023)
        return c.regs[reg];
    const tvo_sdi_standard *s = tvo_sdi_input_standard();
    const Format *f = nullptr;
    for (const Format &k : kFormats)
        if (s && strcmp(k.name, s->name) == 0)
            f = &k;
    if (!f)
        return 0;
    switch (reg) {
    case 0x01F:
        return f->words_active;
    case 0x020:
        return f->words_total;
    case 0x021:
        return f->lines_total;
    case 0x022:
        return (u16)(f->lines_active | (f->interlaced ? 0x800 : 0));
    default:
        return 0x3; /* horizontal and vertical sync locked */
    }
}

void write_reg(Chip &c, unsigned reg, u16 v)
{
    reg &= kRegs - 1;
    c.st.writes++;
    if (reg == 0x00A)
        c.st.reg0a_writes++;
    if (!c.pinned[reg] && (reg < 0x01F || reg > 0x023))
        c.regs[reg] = v;
}

void frame(void *, const u8 *tx, u8 *rx, size_t n)
{
    Chip &c = chip();
    std::lock_guard<std::mutex> g(c.m);
    c.st.frames++;
    if (n < 2) {
        c.st.last_words = 0;
        return;
    }
    u16 cmd = (u16)(tx[0] << 8 | tx[1]);
    unsigned addr = cmd & 0x0FFF;
    bool inc = cmd & kCmdAutoInc;
    size_t words = n / 2 - 1;
    c.st.last_cmd = cmd;
    c.st.last_words = (unsigned)words;
    for (size_t i = 0; i < words; i++) {
        unsigned a = (addr + (inc ? i : 0)) & (kRegs - 1);
        if (cmd & kCmdRead) {
            u16 v = read_reg(c, a);
            rx[2 + 2 * i] = (u8)(v >> 8);
            rx[3 + 2 * i] = (u8)v;
            c.st.reads++;
        } else {
            write_reg(c, a, (u16)(tx[2 + 2 * i] << 8 | tx[3 + 2 * i]));
        }
    }
}

} // namespace

extern "C" {

int kapi_gv7601_attach(void)
{
    struct kapi_spi_chip ch = {frame, nullptr};
    return kapi_spi_device_add(KAPI_GV7601_SPI_NAME, 1, 0, 1000000, &ch);
}

u16 kapi_gv7601_peek(unsigned reg)
{
    Chip &c = chip();
    std::lock_guard<std::mutex> g(c.m);
    return read_reg(c, reg);
}

void kapi_gv7601_pin(unsigned reg, u16 value)
{
    Chip &c = chip();
    std::lock_guard<std::mutex> g(c.m);
    reg &= kRegs - 1;
    c.pinned[reg] = true;
    c.regs[reg] = value;
}

void kapi_gv7601_unpin_all(void)
{
    Chip &c = chip();
    std::lock_guard<std::mutex> g(c.m);
    memset(c.pinned, 0, sizeof c.pinned);
}

void kapi_gv7601_load_anc(const u16 *words, size_t n)
{
    Chip &c = chip();
    std::lock_guard<std::mutex> g(c.m);
    if (n > KAPI_GV7601_ANC_WORDS)
        n = KAPI_GV7601_ANC_WORDS;
    for (size_t i = 0; i < KAPI_GV7601_ANC_WORDS; i++)
        c.regs[KAPI_GV7601_ANC_BASE + i] = i < n ? words[i] : 0;
}

void kapi_gv7601_get_stats(struct kapi_gv7601_stats *st)
{
    Chip &c = chip();
    std::lock_guard<std::mutex> g(c.m);
    if (st)
        *st = c.st;
}

void kapi_gv7601_reset(void)
{
    Chip &c = chip();
    std::lock_guard<std::mutex> g(c.m);
    memset(c.regs, 0, sizeof c.regs);
    memset(c.pinned, 0, sizeof c.pinned);
    c.st = kapi_gv7601_stats{};
}

} /* extern "C" */
