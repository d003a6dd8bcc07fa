// The "help" command: topics from "ext_data/help.txt", a text in the parser's
// syntax whose top level holds one pair per topic, its value the help line or
// a bracketed list of lines.
#include "core/help.h"

#include "core/cmd.h"
#include "core/print.h"
#include "core/text_parser.h"

static const char HELP_FILE[] = "ext_data/help.txt";

namespace {
// The help parser lives for one command; it is released on every way out.
struct helpParser_t {
    textParser_t parser;
    helpParser_t() { TextParser_Construct(&parser); }
    ~helpParser_t() {
        TP_CleanLoaded(&parser);
        TextParser_Destruct(&parser);
    }
};
}  // namespace

void Cmd_HelpCommand() {
    if (Cmd_ArgCount() != 2) {
        Com_PrintMessage("help <topic>\n");
        return;
    }
    helpParser_t help;
    // A missing file leaves the parser empty, so the topic is then reported
    // as not found too.
    if (!TP_LoadFileInto(HELP_FILE, &help.parser, true)) {
        Com_PrintMessage("Could not open help file '%s'\n", HELP_FILE);
    }
    const char *topic = Cmd_Arg(1);
    const textPair_t *pair = TextGroup_LookupPair(&help.parser.root, topic);
    if (!pair) {
        Com_PrintMessage("Could not find help for topic '%s'\n", topic);
        return;
    }
    Com_PrintMessage("\n");
    for (const textValue_t *line = pair->values; line; line = line->next) {
        Com_PrintMessage("%s\n", line->text);
    }
    Com_PrintMessage("\n");
}
