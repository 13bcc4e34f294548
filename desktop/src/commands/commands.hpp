#pragma once
// The sixteen named commands, one header per command or small family: each holds the command's
// argument records, their readers and the bodies. A body takes the shared state and its decoded
// argument record and returns the reply as compact JSON text, or the command's error. Which of
// them run at once and which as tasks is the command table's (lib/invoke.cpp).

#include "commands/document_cmds.hpp"
#include "commands/export_cmd.hpp"
#include "commands/image_cmds.hpp"
#include "commands/materials_cmd.hpp"
#include "commands/palette_cmds.hpp"
#include "commands/pattern_cmds.hpp"
#include "commands/project_cmds.hpp"
