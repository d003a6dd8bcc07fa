// The console's "help" command.
#pragma once

// "help <topic>": prints the topic's lines from "ext_data/help.txt", whose top
// level holds one pair per topic ("a||b" tries each name in turn).
void Cmd_HelpCommand();
