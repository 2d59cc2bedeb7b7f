#include "uri_handlers/rbus_uri_registrar.h"

#include "uri_handlers/rbus_uri_handler.h"
#include "utils/rbus_log.h"

#include <cstring>

void RbusUriSpec::getComponents(const std::string &text, std::vector<std::string> &components,
                                std::vector<size_t> &indices)
{
    components.clear();
    indices.clear();
    size_t start = 0;
    for (;;) {
        size_t slash = text.find('/', start);
        components.push_back(text.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        indices.push_back(start);
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
}

std::string RbusUriSpec::normalize(const std::string &text)
{
    size_t open = text.find('{');
    if (open == std::string::npos)
        return std::string();
    size_t close = text.find('}', open + 1);
    return text.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
}

RbusParsedUri *RbusUriSpec::parse(const std::string &uri) const
{
    std::vector<std::string> s, u;
    std::vector<size_t> si, ui;
    getComponents(uri_spec, s, si);
    getComponents(uri, u, ui);
    if (u.size() < s.size())
        return nullptr;
    RbusParsedUri *parsed = new RbusParsedUri(uri_spec, uri);
    for (size_t i = 0; i < s.size() && i < u.size(); i++) {
        if (!s[i].empty() && s[i][0] == '*') {
            parsed->setNameValue("*", uri.substr(ui[i]).c_str());
            break;
        }
        if (!s[i].empty() && s[i][0] == '{') {
            parsed->setNameValue(normalize(s[i]).c_str(), u[i].c_str());
            continue;
        }
        if (s[i] != u[i]) {
            delete parsed;
            return nullptr;
        }
    }
    return parsed;
}

int RbusUriSpec::compare(const RbusUriSpec &other) const
{
    return uri_spec.compare(other.uri_spec);
}

void RbusUriSpec::dump(FILE *stream, const char *prefix) const
{
    std::vector<std::string> c;
    std::vector<size_t> idx;
    getComponents(uri_spec, c, idx);
    fprintf(stream, "%s", prefix ? prefix : "");
    for (size_t i = 0; i < c.size(); i++)
        fprintf(stream, "[%d] = %s\n", (int)i, c[i].c_str());
}

int RbusUriRegistrar::bind(RbusUriSpec *spec, RbusUriHandlerFactory *factory)
{
    std::unique_ptr<RbusUriSpec> s(spec);
    std::unique_ptr<RbusUriHandlerFactory> f(factory);
    const std::string &text = s->getUriSpec();
    if (bindings.count(text)) {
        rbus_log(g_rbus_log_cat_urih, LOG4C_PRIORITY_WARN, "RbusUriRegistrar : binding already exists for uri-spec(%s)!",
                 text.c_str());
        return 0;
    }
    std::string key = text;
    bindings.emplace(key, Entry{std::move(s), std::move(f)});
    return 1;
}

RbusUriHandler *RbusUriRegistrar::getHandler(const std::string &uri)
{
    for (auto &b : bindings) {
        RbusParsedUri *parsed = b.second.spec->parse(uri);
        if (!parsed)
            continue;
        RbusUriHandler *h = b.second.factory->create(comp_reg, parsed);
        if (h)
            return h;
        delete parsed;
    }
    rbus_log(g_rbus_log_cat_urih, LOG4C_PRIORITY_WARN, "RbusUriRegistrar : unable to create handler for uri (%s) !",
             uri.c_str());
    return nullptr;
}

RbusParsedUri *RbusUriRegistrar::createParsedUri(const std::string &uri)
{
    for (auto &b : bindings) {
        if (RbusParsedUri *parsed = b.second.spec->parse(uri))
            return parsed;
    }
    rbus_log(g_rbus_log_cat_urih, LOG4C_PRIORITY_WARN, "RbusUriRegistrar : no uri-spec found to match uri (%s)",
             uri.c_str());
    return nullptr;
}

bool RbusUriRegistrar::matches(const std::string &spec, const std::string &uri)
{
    RbusParsedUri *parsed = RbusUriSpec(spec).parse(uri);
    bool matched = parsed != nullptr;
    delete parsed;
    return matched;
}
