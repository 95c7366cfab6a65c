#include "core/system/ProcessGuard.h"
#include "core/system/SystemProbes.h"

#include "core/foundation/BVSingleton.h"

#include "tests/support/FakeProcessExecutor.h"

#include <gtest/gtest.h>

namespace {

TEST(ShellScript, ReturnsStandardOutputOnly)
{
    EXPECT_EQ(BV::executeShellScript(QStringLiteral("printf 'gr\\303\\274n\\n'; echo noise >&2; exit 3")),
              QString::fromUtf8("gr\xc3\xbcn\n"));
}

TEST(DefaultsLocale, DropsModifiersAndWhiteSpace)
{
    bvtest::FakeProcessExecutor executor;
    const std::pair<QByteArray, QString> table[] = {
        { "de_DE@currency=EUR\n", "de_DE" },
        { "  en_US\n", "en_US" },
        { "", "" },
    };
    for (const auto& [output, locale] : table) {
        executor.setOutput(QStringLiteral("/bin/sh"), output);
        EXPECT_EQ(BV::defaultsLocale(), locale) << output.toStdString();
    }
    for (const auto& call : executor.calls())
        EXPECT_EQ(call.arguments, (QStringList { "-c", "defaults read -g AppleLocale" }));

    // A run that does not finish in time gives nothing.
    BV::ProcessResult unfinished;
    unfinished.started = true;
    unfinished.output = "fr_FR";
    executor.setResult(QStringLiteral("/bin/sh"), unfinished);
    EXPECT_EQ(BV::defaultsLocale(), QString());
}

TEST(DefaultsLocale, EmptyUnderUnitTestingWithoutRunningAnything)
{
    bvtest::FakeProcessExecutor executor;
    executor.setOutput(QStringLiteral("/bin/sh"), "de_DE\n");
    setUnitTesting();
    EXPECT_EQ(BV::defaultsLocale(), QString());
    EXPECT_TRUE(executor.calls().isEmpty());
}

} // namespace
