// The key rule for secrets and the log form of request bodies.

#include "core/foundation/SecretKeys.h"

#include <gtest/gtest.h>

namespace {

TEST(SecretKeys, KeysThatNameASecret)
{
    for (const char16_t* key : { u"password", u"admin_Password", u"shared_secret", u"clientSecret", u"pwd", u"newPWD" })
        EXPECT_TRUE(BV::isSecretKeyName(key)) << QString::fromUtf16(key).toStdString();
    for (const char16_t* key : { u"", u"name", u"pass", u"word", u"secre", u"p_w_d" })
        EXPECT_FALSE(BV::isSecretKeyName(key)) << QString::fromUtf16(key).toStdString();
}

TEST(SecretKeys, BodiesForTheLog)
{
    struct Case {
        QByteArray body;
        QString shown;
    };
    const Case cases[] = {
        { R"({"user":"u","password":"p","n":{"pwd":[1]},"list":[{"secret":false}]})",
          R"({"list":[{"secret":"<redacted>"}],"n":{"pwd":"<redacted>"},"password":"<redacted>","user":"u"})" },
        // Unset secrets show as unset.
        { R"({"password":"","secret":null})", R"({"password":"","secret":null})" },
        { R"(["a",{"Password":1}])", R"(["a",{"Password":"<redacted>"}])" },
        { "", "" },
        { "password=p&x=1", "(14 bytes)" },
        { R"("a text")", "(8 bytes)" },
        { R"({"password":"p")", "(15 bytes)" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(BV::redactedBodyText(c.body), c.shown) << c.body.constData();
}

} // namespace
