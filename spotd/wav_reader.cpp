#include "wav_reader.h"
wav_t *wav_open_read(const char *, int) { return nullptr; }
wav_t *wav_open_read_stream(FILE *, const char *) { return nullptr; }
int wav_read_int16(wav_t *, short *, int, const int *) { return 0; }
int wav_read_int24(wav_t *, int *, int, const int *) { return 0; }
int wav_read_float32(wav_t *, float *, int, const int *) { return 0; }
int wav_close(wav_t *) { return 0; }
