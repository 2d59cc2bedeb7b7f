/* Text builders of the response lines: items "name=value" (or preformatted strings) joined
 * by single commas, in a 2048-character buffer. */
#ifndef RBUS_NV_APPENDER_H
#define RBUS_NV_APPENDER_H

#include <stdint.h>
#include <string>

#define RBUS_NV_APPENDER_SIZE 2048

class NameValueAppender {
public:
    NameValueAppender();
    virtual ~NameValueAppender() = default;

    void addNameValue(const char *name, const char *value);
    void addNameValue(const char *name, unsigned int value);
    void addCharString(const char *string);
    /* Adds every line of the file, trimmed, as a string item (blank lines too). False when
     * the file does not open. */
    bool addFile(const char *filename);
    const char *toCharString() const { return m_buf; }
    int getAddCount() const { return add_count; }
    int getId() const { return id; }

protected:
    char m_buf[RBUS_NV_APPENDER_SIZE];
    int32_t end_index;
    int32_t add_count;
    int32_t id;
};

class RbusCnvRestParamAppender : public NameValueAppender {
public:
    /* A copy of the text that a reader splitting at "," and "=" and at line ends takes as
     * one value: a backslash before every "=" and ","; a line feed as "\n" and a carriage
     * return as "\r". */
    static std::string escape(const std::string &text);
};

#endif
