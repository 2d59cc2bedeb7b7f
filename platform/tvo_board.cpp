#include "tvo_board.h"

#include "tvo_path.h"
#include "tvo_sdi_input.h"
#include "tvo_v4l2_out.h"
#include "tvo_vcap_dev.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

struct BoardConf {
    std::string sdi_in = "1080i50";
    std::string sdi_control;
    std::string capture_log;
    std::string display_record;
    unsigned rate_num = 0, rate_den = 0;
    std::vector<std::string> capture_inputs;
};

std::string trim(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

int read_conf(const std::string &path, BoardConf *c)
{
    FILE *f = fopen(path.c_str(), "r");
    if (!f)
        return errno == ENOENT ? 0 : -errno; /* no description: the defaults */
    char line[1024];
    int rc = 0;
    int lineno = 0;
    while (fgets(line, sizeof line, f)) {
        lineno++;
        std::string l = line;
        size_t hash = l.find('#');
        if (hash != std::string::npos)
            l.erase(hash);
        l = trim(l);
        if (l.empty())
            continue;
        size_t eq = l.find('=');
        if (eq == std::string::npos) {
            fprintf(stderr, "board: %s:%d: not a key=value line\n", path.c_str(), lineno);
            rc = -EINVAL;
            continue;
        }
        std::string k = trim(l.substr(0, eq));
        std::string v = trim(l.substr(eq + 1));
        if (k == "sdi_in") {
            c->sdi_in = v;
        } else if (k == "sdi_control") {
            c->sdi_control = v;
        } else if (k == "capture_log") {
            c->capture_log = v;
        } else if (k == "display_record") {
            c->display_record = v;
        } else if (k == "display_rate") {
            if (sscanf(v.c_str(), "%u/%u", &c->rate_num, &c->rate_den) != 2 || !c->rate_num || !c->rate_den) {
                fprintf(stderr, "board: %s:%d: display_rate must be <num>/<den>\n", path.c_str(), lineno);
                c->rate_num = c->rate_den = 0;
                rc = -EINVAL;
            }
        } else if (k == "capture_inputs") {
            c->capture_inputs.clear();
            size_t start = 0;
            while (start <= v.size()) {
                size_t comma = v.find(',', start);
                std::string item = trim(v.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
                if (!item.empty())
                    c->capture_inputs.push_back(item);
                if (comma == std::string::npos)
                    break;
                start = comma + 1;
            }
        } else {
            fprintf(stderr, "board: %s:%d: unknown key %s\n", path.c_str(), lineno, k.c_str());
            rc = -EINVAL;
        }
    }
    fclose(f);
    return rc;
}

int make_dirs(const std::string &dir)
{
    std::string cur;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = dir.find('/', pos + 1);
        cur = dir.substr(0, pos);
        if (cur.empty())
            continue;
        if (mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST)
            return -errno;
    }
    return 0;
}

int boot()
{
    const char *root = tvo_path_root();
    const char *conf_env = getenv("TVO_BOARD_CONF");
    std::string conf_path = conf_env && *conf_env ? conf_env : tvo::path("/.board/board.conf");
    BoardConf c;
    int rc = 0;
    if (*root || (conf_env && *conf_env))
        rc = read_conf(conf_path, &c);

    if (int e = tvo_sdi_input_set_standard(c.sdi_in.c_str())) {
        fprintf(stderr, "board: unknown sdi_in standard \"%s\"\n", c.sdi_in.c_str());
        tvo_sdi_input_set_standard("none");
        rc = e;
    }
    std::string control = c.sdi_control;
    if (control.empty() && *root)
        control = tvo::path("/.board/sdi_input.ctl");
    if (!control.empty())
        tvo_sdi_input_watch(control.c_str());
    if (!c.capture_log.empty())
        tvo_sdi_input_set_capture_log(c.capture_log.c_str());

    if (int e = tvo_vcap_register("/dev/video0")) {
        fprintf(stderr, "board: /dev/video0: %s\n", strerror(-e));
        rc = e;
    } else if (!c.capture_inputs.empty()) {
        std::vector<const char *> names;
        for (const std::string &n : c.capture_inputs)
            names.push_back(n.c_str());
        tvo_vcap_set_inputs("/dev/video0", names.data(), (int)names.size());
    }

    /* The output is locked to the input (the FPGA's frequency lock), so its clock follows the
     * input's rate unless the description says otherwise. */
    unsigned num = c.rate_num, den = c.rate_den;
    if (!num) {
        const tvo_sdi_standard *s = tvo_sdi_standard_find(c.sdi_in.c_str());
        num = s ? s->rate_num : 25;
        den = s ? s->rate_den : 1;
    }
    tvo_v4l2_out_config out = {num, den, c.display_record.empty() ? nullptr : c.display_record.c_str()};
    if (int e = tvo_v4l2_out_register("/dev/video2", &out)) {
        fprintf(stderr, "board: /dev/video2: %s\n", strerror(-e));
        rc = e;
    }

    if (int e = tvo_fpga_proc_create())
        rc = e;
    return rc;
}

} // namespace

extern "C" int tvo_fpga_proc_create(void)
{
    if (!*tvo_path_root())
        return 0;
    /* power-on contents of the FPGA driver's entries */
    struct Entry {
        const char *path;
        const char *content;
    };
    static const Entry kEntries[] = {
        {"/proc/fpga/freqlock/input", "none\n"},
        {"/proc/fpga/freqlock/enable", "0\n"},
    };
    for (const Entry &e : kEntries) {
        std::string p = tvo::path(e.path);
        std::string dir = p.substr(0, p.rfind('/'));
        if (int rc = make_dirs(dir))
            return rc;
        struct stat st;
        if (stat(p.c_str(), &st) == 0)
            continue;
        FILE *f = fopen(p.c_str(), "w");
        if (!f)
            return -errno;
        fputs(e.content, f);
        fclose(f);
    }
    return 0;
}

extern "C" int tvo_board_boot(void)
{
    static std::once_flag once;
    static int result = 0;
    std::call_once(once, [] { result = boot(); });
    return result;
}
