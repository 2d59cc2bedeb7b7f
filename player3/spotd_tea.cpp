#include "spotd_tea.h"

#include "tvo_log.h"
#include "tvo_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#define TEA_LOG(prio, ...) TVO_LOG("com.telvo.rova.player3.spotd", prio, __VA_ARGS__)

namespace {

const uint32_t kDelta = 0x9E3779B9u;
const int kCycles = 32;
/* The key text: 32 hexadecimal digits, of which the first 16 characters are the cipher key. */
const size_t kKeyTextLen = 32;

/* The key is set once at start, before the threads that decipher exist; the flag is atomic so
 * that a reader that sees it set also sees the words written before it. */
uint32_t g_key[4];
std::atomic<bool> g_loaded{false};

uint32_t load_le(const unsigned char *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void store_le(unsigned char *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

bool valid_key_text(const char *text, size_t len)
{
    if (len != kKeyTextLen)
        return false;
    for (size_t i = 0; i < len; i++) {
        char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

void wipe(void *p, size_t n)
{
    volatile unsigned char *v = static_cast<volatile unsigned char *>(p);
    while (n--)
        *v++ = 0;
}

/* kLanes blocks at a time: their rounds are independent, so the processor overlaps them (one
 * block's 64 dependent steps alone leave it mostly waiting; 8 lanes decipher about twice as
 * fast as one). Same arithmetic as the single block functions below. */
const int kLanes = 8;

template <bool Encipher>
void lane_blocks(unsigned char *p, const uint32_t k[4])
{
    uint32_t v0[kLanes], v1[kLanes];
    for (int j = 0; j < kLanes; j++) {
        v0[j] = load_le(p + 8 * j);
        v1[j] = load_le(p + 8 * j + 4);
    }
    if (Encipher) {
        uint32_t sum = 0;
        for (int i = 0; i < kCycles; i++) {
            sum += kDelta;
            for (int j = 0; j < kLanes; j++)
                v0[j] += ((v1[j] << 4) + k[0]) ^ (v1[j] + sum) ^ ((v1[j] >> 5) + k[1]);
            for (int j = 0; j < kLanes; j++)
                v1[j] += ((v0[j] << 4) + k[2]) ^ (v0[j] + sum) ^ ((v0[j] >> 5) + k[3]);
        }
    } else {
        uint32_t sum = kDelta * kCycles;
        for (int i = 0; i < kCycles; i++) {
            for (int j = 0; j < kLanes; j++)
                v1[j] -= ((v0[j] << 4) + k[2]) ^ (v0[j] + sum) ^ ((v0[j] >> 5) + k[3]);
            for (int j = 0; j < kLanes; j++)
                v0[j] -= ((v1[j] << 4) + k[0]) ^ (v1[j] + sum) ^ ((v1[j] >> 5) + k[1]);
            sum -= kDelta;
        }
    }
    for (int j = 0; j < kLanes; j++) {
        store_le(p + 8 * j, v0[j]);
        store_le(p + 8 * j + 4, v1[j]);
    }
}

/* Runs over the whole blocks of the unit; the tail of length mod 8 stays plain. */
template <bool Encipher>
int run_blocks(void *data, int length)
{
    if (!g_loaded.load(std::memory_order_acquire))
        return -1;
    if (length < 8)
        return 0;
    if (!data)
        return -1;
    unsigned k[4] = {g_key[0], g_key[1], g_key[2], g_key[3]};
    auto *p = static_cast<unsigned char *>(data);
    int n = length / 8;
    for (; n >= kLanes; n -= kLanes, p += 8 * kLanes)
        lane_blocks<Encipher>(p, k);
    for (; n > 0; n--, p += 8) {
        unsigned v[2] = {load_le(p), load_le(p + 4)};
        if (Encipher)
            tea_encrypt_block(v, k);
        else
            tea_decrypt_block(v, k);
        store_le(p, v[0]);
        store_le(p + 4, v[1]);
    }
    wipe(k, sizeof k);
    return 0;
}

} // namespace

extern "C" void tea_encrypt_block(unsigned v[2], const unsigned k[4])
{
    uint32_t v0 = v[0], v1 = v[1], sum = 0;
    for (int i = 0; i < kCycles; i++) {
        sum += kDelta;
        v0 += ((v1 << 4) + k[0]) ^ (v1 + sum) ^ ((v1 >> 5) + k[1]);
        v1 += ((v0 << 4) + k[2]) ^ (v0 + sum) ^ ((v0 >> 5) + k[3]);
    }
    v[0] = v0;
    v[1] = v1;
}

extern "C" void tea_decrypt_block(unsigned v[2], const unsigned k[4])
{
    uint32_t v0 = v[0], v1 = v[1], sum = kDelta * kCycles; /* 0xC6EF3720 */
    for (int i = 0; i < kCycles; i++) {
        v1 -= ((v0 << 4) + k[2]) ^ (v0 + sum) ^ ((v0 >> 5) + k[3]);
        v0 -= ((v1 << 4) + k[0]) ^ (v1 + sum) ^ ((v1 >> 5) + k[1]);
        sum -= kDelta;
    }
    v[0] = v0;
    v[1] = v1;
}

extern "C" int tea_set_key_text(const char *text)
{
    if (!text || !valid_key_text(text, strnlen(text, kKeyTextLen + 1)))
        return -1;
    g_loaded.store(false, std::memory_order_release);
    /* the characters themselves are the key bytes, not the value the digits spell */
    const auto *t = reinterpret_cast<const unsigned char *>(text);
    for (int i = 0; i < 4; i++)
        g_key[i] = load_le(t + 4 * i);
    g_loaded.store(true, std::memory_order_release);
    return 0;
}

extern "C" void tea_clear_key(void)
{
    g_loaded.store(false, std::memory_order_release);
    wipe(g_key, sizeof g_key);
}

extern "C" int tea_key_loaded(void)
{
    return g_loaded.load(std::memory_order_acquire) ? 1 : 0;
}

extern "C" int tea_load_key_file(const char *path)
{
    char resolved[PATH_MAX];
    const char *given = path ? path : SPOTD_TEA_KEY_FILE;
    if (!tvo_path_r(given, resolved, sizeof resolved)) {
        TEA_LOG(300, "Media key file %s refused: path too long\n", given);
        return -1;
    }
    const char *why = nullptr;
    /* O_NONBLOCK: a FIFO in the key's place must not hold the start-up */
    int fd = open(resolved, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat st;
    /* one spare byte beyond text and newline tells a longer file apart */
    char text[kKeyTextLen + 2];
    ssize_t n = 0;
    if (fd < 0)
        why = strerror(errno);
    else if (fstat(fd, &st) != 0)
        why = strerror(errno);
    else if (!S_ISREG(st.st_mode))
        why = "not a regular file";
    else if (st.st_uid != geteuid())
        why = "not owned by this user";
    else if (st.st_mode & (S_IRWXG | S_IRWXO))
        why = "open to group or others";
    else {
        size_t got = 0;
        while (got < sizeof text && (n = read(fd, text + got, sizeof text - got)) > 0)
            got += size_t(n);
        if (n < 0)
            why = strerror(errno);
        else if (!(got == kKeyTextLen || (got == kKeyTextLen + 1 && text[kKeyTextLen] == '\n')) ||
                 !valid_key_text(text, kKeyTextLen))
            why = "not 32 upper-case hexadecimal digits";
    }
    if (fd >= 0)
        close(fd);
    if (why) {
        wipe(text, sizeof text);
        tea_clear_key();
        TEA_LOG(300, "Media key file %s refused: %s\n", resolved, why);
        return -1;
    }
    text[kKeyTextLen] = '\0';
    int rc = tea_set_key_text(text);
    wipe(text, sizeof text);
    return rc;
}

extern "C" int tea_decrypt(void *data, int length)
{
    return run_blocks<false>(data, length);
}

extern "C" int tea_encrypt(void *data, int length)
{
    return run_blocks<true>(data, length);
}
