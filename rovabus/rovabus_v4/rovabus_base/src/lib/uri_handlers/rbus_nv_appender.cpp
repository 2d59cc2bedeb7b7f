#include "uri_handlers/rbus_nv_appender.h"

#include "utils/rbus_assert.h"
#include "utils/rbus_strfnxs.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {
std::atomic<int32_t> g_appender_serial{0};
}

NameValueAppender::NameValueAppender() : end_index(0), add_count(0), id(++g_appender_serial)
{
    m_buf[0] = '\0';
}

void NameValueAppender::addNameValue(const char *name, const char *value)
{
    size_t name_len = strlen(name);
    size_t val_len = strlen(value);
    RBUS_ASSERT_MSG((end_index + name_len + val_len + 3) < RBUS_NV_APPENDER_SIZE,
                    "(end_index + name_len + val_len + 3) < 2048");
    if (add_count >= 1)
        m_buf[end_index++] = ',';
    memcpy(m_buf + end_index, name, name_len);
    end_index += (int32_t)name_len;
    m_buf[end_index++] = '=';
    memcpy(m_buf + end_index, value, val_len);
    end_index += (int32_t)val_len;
    m_buf[end_index] = '\0';
    add_count++;
}

void NameValueAppender::addNameValue(const char *name, unsigned int value)
{
    char text[16];
    snprintf(text, sizeof text, "%u", value);
    addNameValue(name, text);
}

void NameValueAppender::addCharString(const char *string)
{
    size_t str_len = strlen(string);
    RBUS_ASSERT_MSG((end_index + str_len + 1) < RBUS_NV_APPENDER_SIZE, "(end_index + str_len + 1) < 2048");
    if (add_count >= 1)
        m_buf[end_index++] = ',';
    memcpy(m_buf + end_index, string, str_len);
    end_index += (int32_t)str_len;
    m_buf[end_index] = '\0';
    add_count++;
}

bool NameValueAppender::addFile(const char *filename)
{
    FILE *fp = filename ? fopen(filename, "re") : nullptr;
    if (!fp)
        return false;
    char line[RBUS_NV_APPENDER_SIZE];
    while (fgets(line, sizeof line, fp))
        addCharString(rbus_trim(line));
    fclose(fp);
    return true;
}

std::string RbusCnvRestParamAppender::escape(const std::string &text)
{
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) {
        if (c == '=' || c == ',') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out;
}
