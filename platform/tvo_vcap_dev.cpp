#include "tvo_vcap_dev.h"

#include "tvo_dev.h"
#include "tvo_sdi_input.h"

#include <linux/videodev2.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <time.h>
#include <vector>

namespace {

struct Model {
    std::mutex lock;
    std::vector<std::string> inputs{"HD-SDI", "HDMI"};
    int input = -1;
    uint64_t std_id = 0;
    uint64_t override_id = 0;
    bool override_fail = false;
    std::map<unsigned long, std::pair<int, int>> failures; /* request -> (count, errno) */
    tvo_vcap_stats st{};
};

/* Built on first use: the board boot registers the device before main, during static
 * initialisation. */
struct Registry {
    std::mutex lock;
    std::map<std::string, Model *> models;
};

Registry &registry()
{
    static Registry *r = new Registry;
    return *r;
}

uint64_t now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

std::atomic<tvo_vcap_std_query> g_std_query{nullptr};

Model *find(const char *path)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.models.find(path ? path : "");
    return it == r.models.end() ? nullptr : it->second;
}

int vcap_open(tvo_dev_file *f)
{
    Model *m = static_cast<Model *>(f->model);
    std::lock_guard<std::mutex> g(m->lock);
    m->st.opens++;
    m->st.open_now++;
    return 0;
}

int vcap_release(tvo_dev_file *f)
{
    Model *m = static_cast<Model *>(f->model);
    std::lock_guard<std::mutex> g(m->lock);
    m->st.open_now--;
    return 0;
}

/* Called with the lock held: a scripted failure of this request, as a negative errno. */
int scripted_failure(Model *m, unsigned long cmd)
{
    auto it = m->failures.find(cmd);
    if (it == m->failures.end() || it->second.first <= 0)
        return 0;
    it->second.first--;
    return -it->second.second;
}

long vcap_ioctl(tvo_dev_file *f, unsigned long cmd, void *arg)
{
    Model *m = static_cast<Model *>(f->model);
    std::lock_guard<std::mutex> g(m->lock);
    if (!arg)
        return -EFAULT;
    if (cmd == VIDIOC_QUERYSTD) {
        if (m->st.querystd_calls < 16)
            m->st.querystd_ms[m->st.querystd_calls] = now_ms();
        m->st.querystd_calls++;
    }
    if (cmd == VIDIOC_S_STD)
        m->st.s_std_calls++;
    if (int e = scripted_failure(m, cmd))
        return e;

    switch (cmd) {
    case VIDIOC_QUERYCAP: {
        auto *cap = static_cast<v4l2_capability *>(arg);
        memset(cap, 0, sizeof *cap);
        strncpy((char *)cap->driver, "tvo_vcap", sizeof cap->driver - 1);
        strncpy((char *)cap->card, "simulated VIP capture", sizeof cap->card - 1);
        cap->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        return 0;
    }
    case VIDIOC_ENUMINPUT: {
        auto *in = static_cast<v4l2_input *>(arg);
        if (in->index >= m->inputs.size())
            return -EINVAL;
        uint32_t idx = in->index;
        memset(in, 0, sizeof *in);
        in->index = idx;
        strncpy((char *)in->name, m->inputs[idx].c_str(), sizeof in->name - 1);
        in->type = V4L2_INPUT_TYPE_CAMERA;
        in->std = V4L2_STD_ALL;
        return 0;
    }
    case VIDIOC_S_INPUT: {
        int idx = *static_cast<int *>(arg);
        if (idx < 0 || (size_t)idx >= m->inputs.size())
            return -EINVAL;
        m->input = idx;
        m->st.input = idx;
        return 0;
    }
    case VIDIOC_G_INPUT:
        if (m->input < 0)
            return -EINVAL;
        *static_cast<int *>(arg) = m->input;
        return 0;
    case VIDIOC_QUERYSTD: {
        uint64_t id = 0;
        if (m->override_fail)
            return -ENOLINK;
        if (m->override_id) {
            id = m->override_id;
        } else {
            bool sdi = m->input >= 0 && m->inputs[(size_t)m->input] == "HD-SDI";
            tvo_vcap_std_query q = g_std_query.load();
            int rc = sdi && q ? q(&id) : -ENODEV;
            if (rc != -ENODEV) {
                if (rc)
                    return rc;
            } else {
                const tvo_sdi_standard *s = tvo_sdi_input_standard();
                if (!s || !sdi)
                    return -ENOLINK;
                id = s->v4l2_id;
            }
        }
        *static_cast<v4l2_std_id *>(arg) = id;
        return 0;
    }
    case VIDIOC_S_STD: {
        uint64_t id = *static_cast<v4l2_std_id *>(arg);
        if (id == 0)
            return -EINVAL;
        m->std_id = id;
        m->st.std_set = id;
        return 0;
    }
    case VIDIOC_G_STD:
        *static_cast<v4l2_std_id *>(arg) = m->std_id;
        return 0;
    default:
        return -ENOTTY;
    }
}

const tvo_dev_ops kOps = {vcap_open, vcap_release, nullptr, nullptr, vcap_ioctl, nullptr, nullptr};

} // namespace

extern "C" void tvo_vcap_set_std_query(tvo_vcap_std_query query)
{
    g_std_query.store(query);
}

extern "C" int tvo_vcap_register(const char *path)
{
    if (!path)
        return -EINVAL;
    Registry &r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    if (r.models.count(path))
        return -EEXIST;
    Model *m = new Model;
    m->st.input = -1;
    int rc = tvo_dev_register(path, &kOps, m);
    if (rc != 0) {
        delete m;
        return rc;
    }
    r.models[path] = m;
    return 0;
}

extern "C" int tvo_vcap_unregister(const char *path)
{
    Model *m;
    {
        Registry &r = registry();
        std::lock_guard<std::mutex> g(r.lock);
        auto it = r.models.find(path ? path : "");
        if (it == r.models.end())
            return -ENOENT;
        m = it->second;
        r.models.erase(it);
    }
    tvo_dev_unregister(path);
    /* opens still made keep the model: it is left to the process, like a device node */
    (void)m;
    return 0;
}

extern "C" int tvo_vcap_set_inputs(const char *path, const char *const *names, int count)
{
    Model *m = find(path);
    if (!m)
        return -ENOENT;
    if (count < 0 || count > TVO_VCAP_MAX_INPUTS || (count > 0 && !names))
        return -EINVAL;
    std::lock_guard<std::mutex> g(m->lock);
    m->inputs.clear();
    for (int i = 0; i < count; i++)
        m->inputs.push_back(names[i] ? names[i] : "");
    m->input = -1;
    return 0;
}

extern "C" int tvo_vcap_set_detected(const char *path, uint64_t id, int fail)
{
    Model *m = find(path);
    if (!m)
        return -ENOENT;
    std::lock_guard<std::mutex> g(m->lock);
    m->override_id = id;
    m->override_fail = fail != 0;
    return 0;
}

extern "C" int tvo_vcap_fail_next(const char *path, unsigned long request, int count, int err)
{
    Model *m = find(path);
    if (!m)
        return -ENOENT;
    if (err <= 0)
        return -EINVAL;
    std::lock_guard<std::mutex> g(m->lock);
    m->failures[request] = {count, err};
    return 0;
}

extern "C" int tvo_vcap_get_stats(const char *path, tvo_vcap_stats *st)
{
    Model *m = find(path);
    if (!m)
        return -ENOENT;
    std::lock_guard<std::mutex> g(m->lock);
    if (st)
        *st = m->st;
    return 0;
}

extern "C" int tvo_vcap_reset(const char *path)
{
    Model *m = find(path);
    if (!m)
        return -ENOENT;
    std::lock_guard<std::mutex> g(m->lock);
    int open_now = m->st.open_now;
    m->st = tvo_vcap_stats{};
    m->st.open_now = open_now;
    m->st.input = -1;
    m->input = -1;
    m->std_id = 0;
    m->override_id = 0;
    m->override_fail = false;
    m->failures.clear();
    return 0;
}
