// Picking this system's stanzas out of a topology file.
#include "commands/qvrconfig/Topology.h"

#include "commands/qvrconfig/Dialog.h"
#include "commands/qvrconfig/MasterConfigFile.h"
#include "commands/qvrconfig/Options.h"
#include "commands/qvrconfig/Results.h"
#include "config/ConfigText.h"
#include "util/Files.h"

#include <cstdlib>
#include <unistd.h>

namespace qvrconfig {

namespace {

// The generated files' messages name the generator so.
constexpr const char* Generator = "int gen_tmp_configs(const char*, const char*, const char*)";

// Splits a line that is_label_line accepts into its first word and what follows: "qv-config: A =
// 1" gives the label "qv-config" and the rest " A = 1".
struct LabelLine {
    explicit LabelLine(const string& line)
    {
        const size_t start = line.view().find_first_not_of(" \t");
        const size_t end = std::min(line.view().find_first_of(" \t:", start + 1), line.view().size());
        label = line.substr(start, end - start);
        rest = line.substr(end + 1);
    }

    string label;
    string rest;
};

// Writes the stanza's head, and gives the text that its body goes to; null for a stanza of another system.
string* beginStanza(GeneratedConfig& generated, const LabelLine& line, const string& topologyPath)
{
    const string origin = "# Automatically generated from stanza " + line.label + " of file " + topologyPath + ".\n";
    // This stanza goes to the administration text and keeps its label as a real line. In the
    // configuration text below, the label is written as a comment.
    if (equalIgnoringCase(line.label, "qv-regions")) {
        ++generated.count;
        return &(generated.administration += "\n" + origin + line.label + ": " + line.rest + '\n');
    }
    // A qv-setup stanza is copied but not counted, so a topology file with no other known stanza
    // is still empty for TopologyConfig::isEmpty.
    if (equalIgnoringCase(line.label, "qv-config"))
        ++generated.count;
    else if (!equalIgnoringCase(line.label, "qv-setup"))
        return nullptr;
    return &(generated.configuration +=
             origin + "# " + line.label + ":\n" + (line.rest.empty() ? "" : line.rest + '\n'));
}

} // namespace

bool is_label_line(const string& line)
{
    // A colon anywhere in the line counts, not just one after the first word.
    return !isCommentOrBlank(line) && line.contains(':');
}

GeneratedConfig gen_tmp_configs(const string& topologyText, const string& topologyPath, const string& adminPath)
{
    GeneratedConfig generated;
    // Points at one of the two strings in generated, and stays valid while they grow because it is
    // the string's address, not its characters'. While it is null, lines are dropped: before the
    // first known stanza and inside those of other systems.
    string* body = nullptr;
    const Strings lines = linesOf(topologyText);
    for (size_t index = 0; index < lines.size(); ++index) {
        const string& line = lines[index];
        if (is_label_line(line))
            body = beginStanza(generated, LabelLine(line), topologyPath);
        else if (body)
            *body += line + '\n';
        // Refused here, with the line of the file that was given: the generated files are removed before anyone
        // could look at a line of theirs.
        if (body)
            refuseNulByte(line, topologyPath, index + 1);
    }
    // Ties the two files together, and is written only if there is an administration text to point
    // to.
    if (!generated.administration.empty())
        generated.configuration += "ADMIN_FILE = " + adminPath + '\n';
    return generated;
}

TemporaryFile::TemporaryFile(const string& stem) : _path(stem + ".XXXXXX")
{
    // mkostemp puts the final name into _path and creates the file, whose descriptor is closed at
    // once. The file itself stays and holds the name until write fills it.
    if (!FileDesc(mkostemp(_path.data(), O_CLOEXEC)))
        throw cannotCreate(_path, Generator);
}

TemporaryFile::~TemporaryFile()
{
    unlink(_path.c_str());
}

void TemporaryFile::write(const string& content) const
{
    if (!writeFile(_path, content, S_IRUSR | S_IWUSR))
        throw cannotCreate(_path, Generator);
}

TopologyConfig::TopologyConfig(const string& topologyPath)
{
    // Both temporary files exist by now, as members are built first; gen_tmp_configs needs the
    // administration file's path. If anything below throws, their destructors remove them.
    const std::optional<string> text = readFile(topologyPath);
    if (!text)
        throw QvError(formatted("%1$s: 2512-034 File %2$s not found.\n", cmdName, topologyPath.c_str()));
    GeneratedConfig generated;
    try {
        generated = gen_tmp_configs(*text, topologyPath, topology_admin.path());
    } catch (const QvError& refusal) {
        // The reason is printed at this point, so GiveUp carries just the exit code on to the
        // caller.
        throw GiveUp{refuseConfiguration(refusal)};
    }
    topology_config.write(generated.configuration);
    topology_admin.write(generated.administration);
    _count = generated.count;
}

} // namespace qvrconfig
