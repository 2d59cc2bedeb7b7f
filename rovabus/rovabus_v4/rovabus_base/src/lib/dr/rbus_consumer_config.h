/* The box's view of itself on the bus: box id, groups, UUID, default parameters of the
 * response lines, the router's life-times and the REST packet logging mode. */
#ifndef RBUS_CONSUMER_CONFIG_H
#define RBUS_CONSUMER_CONFIG_H

#include "dr/rbus_consumer_files.h"
#include "dr/rbus_dr_context.h"

#include <stdint.h>
#include <string>

class RbusConsumerConfig {
public:
    /* Reads everything (rehash). */
    explicit RbusConsumerConfig(t_rbus_dr_context *dr_ctx);
    ~RbusConsumerConfig();
    RbusConsumerConfig(const RbusConsumerConfig &) = delete;
    RbusConsumerConfig &operator=(const RbusConsumerConfig &) = delete;

    void rehash();
    /* False when the last rehash met a configuration error that must stop the start-up. */
    bool isConsistent() const { return config_ok; }

    uint32_t getBoxId() const { return box_id; }
    bool isAMemberGroup(uint32_t group_id) const;

    /* Group operations; the UUID text is "name=uuid". */
    void modGroupId(bool self, uint32_t group_id, bool add, const char *incoming_uuid, int incoming_uuid_len);
    void modMemberGroupId(uint32_t group_id, bool add);
    void modSelfGroupId(uint32_t group_id, bool add);
    void replaceSelfGroupId(uint32_t new_group_id);
    bool UUIDMatches(const char *incoming_uuid, int incoming_uuid_len, bool exact_match);

    /* The mapped path of a URI, or the empty string (unmapped or unsafe). */
    std::string getMappedPath(const std::string &uri, const std::string &session_name);
    /* The same with the reason and the length of the mapped folder part. */
    t_rbus_map_result mapPath(const std::string &uri, std::string &mapped, size_t *base_len);

    std::string getDefaultPostAckParams() const { return post_ack_params; }
    std::string getDefaultGetAckParams() const { return get_ack_params; }
    std::string getDefaultGetResponseParams() const { return get_response_params; }
    std::string getDefaultDeleteAckParams() const { return delete_ack_params; }
    std::string getAckUriName() const;
    int getMaxQncToRovaXferDelayInSecs() const { return max_qnc_to_rova_xfer_delay_in_secs; }
    int getRpContextMaxLifeInSecs() const { return rp_context_max_life_in_secs; }
    int getRpContextsCheckIntervalInSecs() const { return check_rp_contexts_every_n_secs; }
    /* The next number of the transaction-id counter; a counter that cannot be used is fatal. */
    uint32_t getNewTransactionId();
    void setRpError();
    void unsetRpError();

    t_rbus_dr_context *getDrContext() const { return dr_ctx; }
    uint32_t getNumGroupIds() const { return num_group_ids; }
    const uint32_t *getGroupIds() const { return group_ids; }
    bool hasUUID() const { return uuid != nullptr; }

    void readLogRestPacketsConfig();
    void readBoxId();
    void readGroupIds();
    void readBoxUUID();
    /* The file's lines joined without separators (line ends and a backslash ending a line
     * dropped); the empty text for a missing file. */
    static std::string slurpFile(const char *path);

private:
    t_rbus_dr_context *dr_ctx; /* not owned */
    uint32_t box_id = 0;
    uint32_t *group_ids = nullptr;
    char *uuid = nullptr; /* the credential of group changes: never logged */
    int uuid_len = 0;
    uint32_t num_group_ids = 0;
    std::string post_ack_params;
    std::string get_ack_params;
    std::string get_response_params;
    std::string delete_ack_params;
    int max_qnc_to_rova_xfer_delay_in_secs = 0;
    int rp_context_max_life_in_secs = 0;
    int check_rp_contexts_every_n_secs = 0;
    bool config_ok = true;
};

#endif
