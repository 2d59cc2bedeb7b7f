/* Seams between the stages of the TS-over-UDP input: a source hands out filled data in place
 * and takes it back once read; a sink hands out an area to write in place (or takes a whole
 * write). The generic forms carry one record of type T with every unit.
 *
 * Results are 0 unless an implementation says otherwise. */
#ifndef ROVA_TELVO_SOURCE_SINK_H
#define ROVA_TELVO_SOURCE_SINK_H

#include <cstdint>

/* What the parser learns of one audio unit from its PES headers. */
struct EsInfo {
    uint64_t pts_ms;      /* PTS of the unit's PES header, in milliseconds */
    uint64_t next_pts_ms; /* PTS of the PES header that ended the unit, in milliseconds */
    uint32_t reserved;    /* cleared when a PTS is read */
};

class TelvoSource {
public:
    virtual int ReadBuffer(unsigned char *data, int len) = 0;
    virtual int GetFilledBuffer(unsigned char **data, int *len) = 0;
    virtual int ReturnEmptyBuffer(unsigned char *data, int len) = 0;
    virtual ~TelvoSource() = default;
};

class TelvoSink {
public:
    virtual int GetWritableBuffer(int size, unsigned char **data, int *len) = 0;
    virtual int CommitWritableBuffer(unsigned char *data, int len) = 0;
    virtual int WriteBuffer(unsigned char *data, int len) = 0;
    virtual ~TelvoSink() = default;
};

template <typename T>
class GenericTelvoSource {
public:
    virtual int ReadBuffer(unsigned char *data, int len, T &info) = 0;
    virtual int GetFilledBuffer(unsigned char **data, int *len, T &info) = 0;
    virtual int ReturnEmptyBuffer(unsigned char *data, int len) = 0;
    virtual int GetNumFilledAvail() = 0;
    virtual int GetFilledBufferBlock(unsigned char **data, int *len, T &info) = 0;
    virtual ~GenericTelvoSource() = default;
};

template <typename T>
class GenericTelvoSink {
public:
    virtual int GetWritableBuffer(int size, unsigned char **data, int *len) = 0;
    virtual int CommitWritableBuffer(unsigned char *data, int len, T &info) = 0;
    virtual int WriteBuffer(unsigned char *data, int len, T &info) = 0;
    virtual ~GenericTelvoSink() = default;
};

/* Hands every unit the source holds now to fn(data, len, info), in order, and releases each
 * after it; returns the number of units. */
template <typename T, typename Fn>
int DrainUnits(GenericTelvoSource<T> &src, Fn fn)
{
    int units = 0;
    for (;;) {
        unsigned char *data = nullptr;
        int len = 0;
        T info{};
        src.GetFilledBuffer(&data, &len, info);
        if (!data || len <= 0)
            return units;
        fn(data, len, info);
        src.ReturnEmptyBuffer(data, len);
        units++;
    }
}

#endif
