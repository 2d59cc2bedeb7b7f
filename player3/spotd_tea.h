/* Deciphering of stored media: elementary-stream units marked with PES scrambling control 1
 * carry a TEA-enciphered payload (64-bit blocks of two little-endian words, 32 cycles; the
 * last length mod 8 bytes are plain).
 *
 * The key is a deployment setting, never built in: a text of 32 upper-case hexadecimal digits
 * in an owner-only file (SPOTD_TEA_KEY_FILE, a board path); the cipher key is the first 16
 * characters taken as bytes. It is read once at start and never logged. */
#ifndef SPOTD_TEA_H
#define SPOTD_TEA_H

#ifdef __cplusplus
extern "C" {
#endif

#define SPOTD_TEA_KEY_FILE "/etc/spotd/media.key"

/* Reads the key text from `path` (a board path; null: SPOTD_TEA_KEY_FILE). The file must be a
 * regular file owned by this user with no access for group or others, and hold 32 upper-case
 * hexadecimal digits (a trailing newline allowed). 0, or -1 (logged without the key) and no
 * key is set. */
int tea_load_key_file(const char *path);
/* Sets the key text directly (tests, media preparation): 0, -1 for a text that is not 32
 * upper-case hexadecimal digits. */
int tea_set_key_text(const char *text);
/* Forgets the key. */
void tea_clear_key(void);
/* 1 when a key is set. */
int tea_key_loaded(void);

/* Decipher / encipher the floor(length / 8) whole blocks at `data` in place with the key. 0,
 * or -1 with the data unchanged when no key is set. */
int tea_decrypt(void *data, int length);
int tea_encrypt(void *data, int length);

/* One block with an explicit key (k[0..3]): the cipher itself, for known-answer checks. */
void tea_encrypt_block(unsigned v[2], const unsigned k[4]);
void tea_decrypt_block(unsigned v[2], const unsigned k[4]);

#ifdef __cplusplus
}
#endif

#endif
