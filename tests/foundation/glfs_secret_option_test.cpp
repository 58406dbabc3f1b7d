// Which option keys count as secret, so that their values stay out of the
// log: real GlusterFS keys and the shapes the patterns must and must not
// catch.
#include "glfs_secret_option.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using glfs_secret_option::looks_secret;

struct KeyCase {
    std::string key;
    bool secret;
};

TEST(LooksSecret, NamesOfSecretsAndOrdinaryOptions) {
    const KeyCase cases[] = {
        // Secrets.
        {"password", true},
        {"auth.login.9a8b-uuid.password", true},
        {"features.s3plugin-seckey", true},
        {"client.passwd-file", true},
        {"cloud.api-token", true},
        {"my.secret", true},
        {"storage.credentials", true},
        {"auth.ssl-allow", true},
        {"auth.ssl", true},
        // Any case.
        {"Auth.SSL-Allow", true},
        {"PASSWORD", true},
        {"x.SecKey", true},
        // Ordinary options keep their values in the log.
        {"nfs.disable", false},
        {"performance.cache-size", false},
        {"auth.allow", false},
        {"auth.reject", false},
        {"client.ssl", false},
        {"server.ssl", false},
        {"cluster.server-quorum-ratio", false},
        {"features.s3plugin-keyid", false},
        {"storage.owner-uid", false},
        {"", false},
        // "auth.ssl" counts only at the start.
        {"x.auth.ssl", false},
        // Near misses of the patterns.
        {"pass", false},
        {"secre", false},
        {"tok", false},
    };
    for (const KeyCase& c : cases) EXPECT_EQ(looks_secret(c.key), c.secret) << "key [" << c.key << "]";
}

}  // namespace
