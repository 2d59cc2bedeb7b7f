#include "tvo_board.h"

#include "tvo_alsa_conf.h"
#include "tvo_auddec_fault.h"
#include "tvo_gv7600.h"
#include "tvo_omx_deinit.h"
#include "tvo_path.h"
#include "tvo_sdi_input.h"
#include "tvo_uia.h"
#include "tvo_vpss_sysfs.h"
#include "tvo_v4l2_out.h"
#include "tvo_vcap_dev.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

struct BoardConf {
    std::string sdi_in = "1080i50";
    std::string sdi_control;
    std::string capture_log;
    std::string display_record;
    unsigned rate_num = 0, rate_den = 0;
    std::vector<std::string> capture_inputs;
    tvo::AlsaBoard alsa;
    std::string gv7600_fault, gv7600_log;
    std::string auddec_fault;
    std::string omx_deinit_result;
    tvo::UiaBoard uia;
    std::string tppss_in;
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
        } else if (k == "gv7600_fault") {
            c->gv7600_fault = v;
        } else if (k == "gv7600_log") {
            c->gv7600_log = v;
        } else if (k == "auddec_fault") {
            c->auddec_fault = v;
        } else if (k == "tppss_in") {
            c->tppss_in = v;
        } else if (k == "omx_deinit_result") {
            c->omx_deinit_result = v;
        } else if (int u = tvo::uia_board_key(&c->uia, k, v)) {
            if (u < 0) {
                fprintf(stderr, "board: %s:%d: bad value for %s\n", path.c_str(), lineno, k.c_str());
                rc = u;
            }
        } else if (int a = tvo::alsa_board_key(&c->alsa, k, v)) {
            if (a < 0) {
                fprintf(stderr, "board: %s:%d: bad value for %s\n", path.c_str(), lineno, k.c_str());
                rc = a;
            }
        } else {
            fprintf(stderr, "board: %s:%d: unknown key %s\n", path.c_str(), lineno, k.c_str());
            rc = -EINVAL;
        }
    }
    fclose(f);
    return rc;
}

/* The board description in force: TVO_BOARD_CONF, else the root's .board/board.conf. */
int read_description(BoardConf *c)
{
    const char *root = tvo_path_root();
    const char *conf_env = getenv("TVO_BOARD_CONF");
    std::string conf_path = conf_env && *conf_env ? conf_env : tvo::path("/.board/board.conf");
    if (*root || (conf_env && *conf_env))
        return read_conf(conf_path, c);
    return 0;
}

int write_alsa(const BoardConf &c)
{
    int e = tvo::alsa_board_write(c.alsa);
    if (e)
        fprintf(stderr, "board: ALSA configuration: %s\n", strerror(-e));
    return e;
}

int boot()
{
    const char *root = tvo_path_root();
    BoardConf c;
    int rc = read_description(&c);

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

    if (int e = tvo_gv7600_register(TVO_GV7600_DEVICE)) {
        fprintf(stderr, "board: %s: %s\n", TVO_GV7600_DEVICE, strerror(-e));
        rc = e;
    }
    if (!c.gv7600_fault.empty() && tvo_gv7600_set_fault_text(c.gv7600_fault.c_str()) != 0) {
        fprintf(stderr, "board: gv7600_fault must be fail, drop_writes or none, and a count\n");
        rc = -EINVAL;
    }
    if (!c.gv7600_log.empty()) {
        if (int e = tvo_gv7600_set_log(c.gv7600_log.c_str())) {
            fprintf(stderr, "board: gv7600_log %s: %s\n", c.gv7600_log.c_str(), strerror(-e));
            rc = e;
        }
    }

    if (!c.auddec_fault.empty() && tvo_auddec_set_fault_text(c.auddec_fault.c_str()) != 0) {
        fprintf(stderr, "board: auddec_fault must be empty [n], delay <ms> [n], error [n] or none\n");
        rc = -EINVAL;
    }
    if (!c.omx_deinit_result.empty() && tvo_omx_set_deinit_result_text(c.omx_deinit_result.c_str()) != 0) {
        fprintf(stderr, "board: omx_deinit_result must be a number (an OMX_ERRORTYPE)\n");
        rc = -EINVAL;
    }

    if (int e = tvo::uia_board_start(c.uia))
        rc = e;
    if (int e = tvo_vpss_sysfs_register()) {
        fprintf(stderr, "board: VPSS display sysfs: %s\n", strerror(-e));
        rc = e;
    }

    if (int e = tvo_fpga_proc_create())
        rc = e;
    if (int e = write_alsa(c))
        rc = e;
    return rc;
}

} // namespace

extern "C" int tvo_fpga_proc_create(void)
{
    if (!*tvo_path_root())
        return 0;
    char audio_div[16], video_div[16];
    snprintf(audio_div, sizeof audio_div, "0x%x\n", TVO_FPGA_AUDIO_FRACFREQ_POWER_ON);
    snprintf(video_div, sizeof video_div, "0x%x\n", TVO_FPGA_VIDEO_FRACFREQ_POWER_ON);
    /* power-on contents of the FPGA driver's entries; the SDI output's clock rates in decimal,
     * its divider words as "0x%x" */
    const std::pair<const char *, std::string> entries[] = {
        {"/proc/fpga/freqlock/input", "none\n"},
        {"/proc/fpga/freqlock/enable", "0\n"},
        {"/proc/fpga/sdiout_audio_rate", std::to_string(TVO_FPGA_AUDIO_RATE) + "\n"},
        {"/proc/fpga/sdiout_video_rate", std::to_string(TVO_FPGA_VIDEO_RATE) + "\n"},
        {"/proc/fpga/sdiout_audio_fracfreq", audio_div},
        {"/proc/fpga/sdiout_video_fracfreq", video_div},
    };
    for (const auto &e : entries) {
        std::string p = tvo::path(e.first);
        std::string dir = p.substr(0, p.rfind('/'));
        if (int rc = tvo::make_dirs(dir))
            return rc;
        struct stat st;
        if (stat(p.c_str(), &st) == 0)
            continue;
        FILE *f = fopen(p.c_str(), "w");
        if (!f)
            return -errno;
        fputs(e.second.c_str(), f);
        fclose(f);
    }
    return 0;
}

extern "C" int tvo_board_tppss_in(char *out, size_t n)
{
    BoardConf c;
    read_description(&c);
    if (c.tppss_in.empty() || !n)
        return 0;
    std::string p = c.tppss_in[0] == '/' ? c.tppss_in : tvo::path(("/" + c.tppss_in).c_str());
    snprintf(out, n, "%s", p.c_str());
    return 1;
}

extern "C" int tvo_board_alsa_setup(void)
{
    BoardConf c;
    int rc = read_description(&c);
    int e = write_alsa(c);
    return e ? e : rc;
}

extern "C" int tvo_board_boot(void)
{
    static std::once_flag once;
    static int result = 0;
    std::call_once(once, [] { result = boot(); });
    return result;
}
