/* The VPSS display driver's sysfs files on the simulated board:
 * "/sys/devices/platform/vpss/display<n>/{enabled,mode,timings}", n = 0..3, models on the device
 * seam (tvo_open/tvo_read/tvo_write). Writing a mode the driver knows sets its timings and the
 * mode's read-back: the high-definition names read back as written ("1080p-60"), the standard-
 * definition ones as the driver reports them ("576i-50" reads "720x576@50",
 * "1440x576i" reads "1440x576i@50"). Writing "<timings>" to timings sets them (the mode then
 * reads "custom"). A mode it does not know fails the write with EINVAL, as the driver's store.
 * The board boot registers them. */
#ifndef TVO_VPSS_SYSFS_H
#define TVO_VPSS_SYSFS_H

#ifdef __cplusplus
extern "C" {
#endif

#define TVO_VPSS_DISPLAYS 4

/* Registers the twelve files with every display enabled at "1080p-60". Again: resets them. 0 or
 * -errno. */
int tvo_vpss_sysfs_register(void);

/* Faults of one file of one display ("enabled", "mode" or "timings"), for its next n uses (n < 0:
 * every one): "open" fails the open with EACCES; "short_write" takes one byte less than
 * written; "mismatch" reads back "garbage"; "nine_values" reads the timings with the last value
 * missing (timings only); "stale" takes a write without acting on it (the file keeps reading
 * what it read); "none" clears the file's faults. 0 or -EINVAL. */
int tvo_vpss_sysfs_fault(unsigned display, const char *file, const char *kind, int n);

/* The display's state: enabled flag, and the texts mode and timings read now. 0 or -EINVAL. */
int tvo_vpss_sysfs_state(unsigned display, int *enabled, char *mode, unsigned mode_len, char *timings,
                         unsigned timings_len);

/* The last text written to the file (its line end dropped). 0 or -EINVAL. */
int tvo_vpss_sysfs_last_write(unsigned display, const char *file, char *buf, unsigned len);

#ifdef __cplusplus
}
#endif

#endif
