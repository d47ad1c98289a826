// The texts that qvrconfig takes apart and puts together.
#include "commands/qvrconfig/MasterConfigFile.h"
#include "commands/qvrconfig/Options.h"
#include "commands/qvrconfig/Results.h"
#include "commands/qvrconfig/Topology.h"
#include "tests/unit/support/TemporaryDirectory.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace qvrconfig {
namespace {

TEST(Items, AreCutWhereAKeywordBegins)
{
    const std::pair<const char*, const char*> cases[] = {
        {"a=1 b=2", "a=1|b=2 "},
        {"key = value", "key = value "},
        {"a=x y z b = 2", "a=x y z|b = 2 "},
        {"a=b>=1 && c==2 d!=3", "a=b>=1 && c==2 d!=3 "},
        {"a=1=2", "a=|1=2 "},
        {"a= b=", "a=|b= "},
        {"a b=1", "refused"},
        {"=1", "refused"},
        {"a==1", "refused"},
        {"a= =1", "refused"},
        {"a", "refused"},
    };
    for (const auto& [words, items] : cases)
        EXPECT_STREQ(join(strings_convert(split(words)).value_or(Strings{"refused"}), "|").c_str(), items) << words;
}

TEST(Results, SayWhereAValueComesFrom)
{
    const std::pair<const char*, const char*> cases[] = {
        {"default:K=a=b", "K = a=b\n"},
        {"DEFAULT:K=NULL", "No configured default value has been set for K.\n"},
        {"n1:K=v", "n1:K = v\n"},
        {"n1:K=NULL", "No configured value has been set for K on n1.\n"},
        {"n1:K=#default#v",
         "No configured value has been set for K on n1.\nThe configured default value: v is used.\n"},
        {"n1:K=#g#v",
         "No configured value has been set for K on n1.\nThe configured value from machine group g v is used.\n"},
        {"n1:K=#g", "No configured value has been set for K on n1.\n"},
        {"n1:K", ""},
    };
    for (const auto& [line, text] : cases)
        EXPECT_STREQ(describeValue(line).c_str(), text);
}

TEST(Topology, OnlyThisSystemsStanzasAreTaken)
{
    const GeneratedConfig generated = gen_tmp_configs("A = before\n"
                                                      " QV-Config: B = 1\nC = 100%s\n# not: a label\n"
                                                      "other:\nD = skipped\n:\n"
                                                      "qv-setup:\nE = 1\nF = a:b\nG = lost\n"
                                                      "qv-regions:region\nname = r",
                                                      "T", "ADM");
    EXPECT_EQ(generated.count, 2);
    EXPECT_STREQ(generated.configuration.c_str(),
                 "# Automatically generated from stanza QV-Config of file T.\n# QV-Config:\n B = 1\nC = 100%s\n"
                 "# not: a label\n# Automatically generated from stanza qv-setup of file T.\n# qv-setup:\nE = 1\n"
                 "ADMIN_FILE = ADM\n");
    EXPECT_STREQ(generated.administration.c_str(),
                 "\n# Automatically generated from stanza qv-regions of file T.\nqv-regions: region\nname = r\n");
}

TEST(Topology, AdministrationFileIsNamedExactlyWhenThereAreRegions)
{
    EXPECT_TRUE(gen_tmp_configs("qv-regions:\n", "T", "ADM").configuration.contains("ADMIN_FILE"));
    EXPECT_FALSE(gen_tmp_configs("qv-config:\nqv-config:\n", "T", "ADM").configuration.contains("ADMIN_FILE"));
    EXPECT_EQ(gen_tmp_configs("qv-setup:\nA = 1\n", "T", "ADM").count, 0);
}

// The generated files are gone when they are read, so the topology file's own line is named.
TEST(Topology, ANulByteIsRefusedInTheLinesThatAreTaken)
{
    const string nul(std::string_view("", 1));
    EXPECT_EQ(gen_tmp_configs("other:\nA = 1" + nul + "\nqv-config:\nB = 1\n", "T", "ADM").count, 1);
    for (const string& text : {"qv-config:\nB = 1\nC = 2" + nul + "3\n", "A\n\nqv-regions: " + nul + "\n"})
        try {
            gen_tmp_configs(text, "T", "ADM");
            ADD_FAILURE() << "not refused";
        } catch (const QvError& refusal) {
            EXPECT_TRUE(refusal.explain().view().ends_with(": T, line 3: a NUL byte is not allowed.\n"))
                << refusal.explain().c_str();
        }
}

TEST(MasterConfigFile, IsRewrittenAndRestoredExactly)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", "CorvalDB = corvalconfig\n"},
        {"# CorvalDB = x\n\nCorvalUserid = corvaldb%s\n CORVALDB=old\nCorvalConfig = /c\nCorvalConfigShmKey = 1",
         "# CorvalDB = x\n\nCorvalUserid = corvaldb%s\n# CORVALDB=old\n#CorvalConfig = /c\nCorvalConfigShmKey = 1\n"
         "CorvalDB = corvalconfig\n"},
        {"CorvalDB = CorvalConfig", "CorvalDB = CorvalConfig"},
    };
    for (const auto& [before, after] : cases) {
        const TemporaryDirectory directory;
        std::filesystem::create_symlink(directory.write("real", before, 0640).c_str(), (directory / "link").c_str());
        MasterConfigFile file(directory / "link");
        file.nameDatabase("corvalconfig");
        EXPECT_EQ(directory.read("real"), after);
        file.rollBack();
        EXPECT_EQ(directory.read("real"), before);
        EXPECT_EQ(std::filesystem::status((directory / "real").c_str()).permissions(), std::filesystem::perms(0640));
    }
}

TEST(MasterConfigFile, AFailedWriteKeepsTheOldContent)
{
    const TemporaryDirectory directory;
    MasterConfigFile file(directory.write("file", "CorvalUserid = corval\n"));
    rlimit usual{};
    getrlimit(RLIMIT_FSIZE, &usual);
    const rlimit tight{10, usual.rlim_max};
    signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &tight);
    EXPECT_THROW(file.nameDatabase("new"), QvError);
    setrlimit(RLIMIT_FSIZE, &usual);
    EXPECT_EQ(directory.read("file"), "CorvalUserid = corval\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.path().c_str()), {}), 1);
}

} // namespace
} // namespace qvrconfig
