/* URI patterns (such as "/box/{bid}/in/" followed by "*") and the registrar that binds them to
 * handler factories. */
#ifndef RBUS_URI_REGISTRAR_H
#define RBUS_URI_REGISTRAR_H

#include "dr/rbus_rest_packet_context.h"
#include "uri_handlers/rbus_uri_handler.h"

#include <map>
#include <memory>
#include <stdio.h>
#include <string>
#include <vector>

class RbusComponentRegistry;

/* Components separated by "/": "{name}" binds the URI's component to name, a component
 * beginning with "*" binds the rest of the URI to "*" and ends matching, any other must be
 * equal. Empty components are kept. */
class RbusUriSpec {
public:
    explicit RbusUriSpec(const std::string &spec) : uri_spec(spec) {}
    const std::string &getUriSpec() const { return uri_spec; }
    /* A new parsed URI, or null when the URI does not match. */
    RbusParsedUri *parse(const std::string &uri) const;
    /* Byte-wise order of the texts; a shorter text that is a prefix orders first. */
    int compare(const RbusUriSpec &other) const;
    /* The name between the first "{" and the next "}" ("" without "{"). */
    static std::string normalize(const std::string &text);
    /* Splits at "/" into the components and the position where each starts. */
    static void getComponents(const std::string &text, std::vector<std::string> &components,
                              std::vector<size_t> &indices);
    void dump(FILE *stream, const char *prefix) const;

private:
    std::string uri_spec;
};

class RbusUriRegistrar {
public:
    explicit RbusUriRegistrar(RbusComponentRegistry *comp_reg) : comp_reg(comp_reg) {}
    /* Takes ownership of both. 1, or 0 (both destroyed) when the pattern text is bound already. */
    int bind(RbusUriSpec *spec, RbusUriHandlerFactory *factory);
    /* The first handler made by the factory of a matching pattern, in text order; null
     * when none. */
    RbusUriHandler *getHandler(const std::string &uri);
    /* The first matching pattern's parse result, or null. */
    RbusParsedUri *createParsedUri(const std::string &uri);
    /* True when `uri` matches the pattern text `spec` (bound or not). */
    static bool matches(const std::string &spec, const std::string &uri);

private:
    struct SpecLess {
        /* the order of RbusUriSpec::compare */
        bool operator()(const std::string &a, const std::string &b) const { return a.compare(b) < 0; }
    };
    struct Entry {
        std::unique_ptr<RbusUriSpec> spec;
        std::unique_ptr<RbusUriHandlerFactory> factory;
    };
    RbusComponentRegistry *comp_reg; /* not owned */
    std::map<std::string, Entry, SpecLess> bindings;
};

#endif
