/* Display modes: switches a VPSS display to a mode through the driver's sysfs files and reads
 * the mode's timings back. */
#ifndef NETVIEW_DISPLAY_MODE_H
#define NETVIEW_DISPLAY_MODE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The display components' custom-mode record: its layout is theirs, byte for byte. */
typedef struct CustomDcMode {
    uint32_t nSize;
    uint8_t nVersion[2];
    uint8_t reserved0[6];
    uint32_t width;
    uint32_t height;
    uint32_t scanFormat; /* 0 interlaced, 1 progressive */
    uint32_t pixelClock; /* kHz */
    uint32_t reserved1;
    uint32_t hFrontPorch;
    uint32_t hBackPorch;
    uint32_t hSyncLen;
    uint32_t vFrontPorch;
    uint32_t vBackPorch;
    uint32_t vSyncLen;
} CustomDcMode;

/* 0, OMX_ErrorHardware (a file cannot be opened or fully written), OMX_ErrorStreamCorrupt (a
 * read fails or a value does not read back), OMX_ErrorBadParameter (timings that do not parse). */
int j6_display_set_vpss_mode(const char *mode, unsigned display, CustomDcMode *timings);
int vpss_sysfs_write(const char *path, const char *value);
int vpss_sysfs_read(const char *path, char *buf, size_t size);

#ifdef __cplusplus
}

static_assert(sizeof(CustomDcMode) == 56, "the display components' custom-mode record");
static_assert(offsetof(CustomDcMode, width) == 12 && offsetof(CustomDcMode, scanFormat) == 20 &&
                  offsetof(CustomDcMode, pixelClock) == 24 && offsetof(CustomDcMode, hFrontPorch) == 32 &&
                  offsetof(CustomDcMode, vSyncLen) == 52,
              "field places of the custom-mode record");
#endif

#endif
