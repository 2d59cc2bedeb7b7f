/* A temporary board root with the subtitle folder, removed at the end. */
#ifndef DVB_TEST_ROOT_H
#define DVB_TEST_ROOT_H

#include "dvb_config.h"
#include "dvb_file_gen.h"
#include "tvo_path.h"

#include <cstdlib>
#include <string>

class DvbTestRoot {
public:
    DvbTestRoot()
    {
        char tmpl[] = "/tmp/dvbsub-XXXXXX";
        root_ = mkdtemp(tmpl);
        setenv("TVO_ROOT", root_.c_str(), 1);
        tvo::make_dirs(root_ + DVB_SUBTITLE_FOLDER);
        tvo::make_dirs(root_ + "/etc");
    }
    ~DvbTestRoot()
    {
        unsetenv("TVO_ROOT");
        const std::string cmd = "rm -rf '" + root_ + "'";
        if (system(cmd.c_str()) != 0) {
        }
    }
    const std::string &Root() const { return root_; }
    /* Writes the subtitle file of language, resolution and asset. */
    bool WriteSubtitles(const std::string &lang, const std::string &res, const std::string &asset,
                        const dvbgen::Bytes &bytes) const
    {
        return dvbgen::write_file(root_ + DVB_SUBTITLE_FOLDER + "/sub_" + lang + "_" + res + "_" + asset + ".dvb",
                                  bytes);
    }

private:
    std::string root_;
};

#endif
