/*
 * Joins the rows of the command and condition families into the one Language that parsing and help
 * work from. ScriptLanguage hands out the same object to every caller, and the order of the lists
 * in Gather is the order of its rows.
 */
#include "emulator/script/language.h"

#include "emulator/script/broadcast.h"
#include "emulator/script/checks.h"
#include "emulator/script/faults.h"
#include "emulator/script/file_conditions.h"
#include "emulator/script/inputs.h"
#include "emulator/script/outputs.h"
#include "emulator/script/pausing.h"
#include "emulator/script/reception_conditions.h"
#include "emulator/script/recording.h"
#include "emulator/script/time_travel_rows.h"
#include "emulator/script/window_conditions.h"

namespace emulator {

namespace {

Language Gather() {
    Language language;
    for (std::span<const CommandRow> family :
         {InputCommands(), OutputCommands(), RecordingCommands(), BroadcastCommands(), CheckCommands(),
          TimeTravelCommands(), PausingCommands()}) {
        // The address is that of the family's own row, not of a copy, so the rows must outlive the
        // language.
        for (const CommandRow& row : family) language.commands.push_back(&row);
    }
    for (const CommandRow& row : FaultCommands()) language.commands.push_back(&row);
    for (std::span<const ConditionRow> family : {ReceptionConditions(), WindowConditions(), FileConditions()}) {
        for (const ConditionRow& row : family) language.conditions.push_back(&row);
    }
    for (const ConditionRow& row : FaultConditions()) language.conditions.push_back(&row);
    return language;
}

}  // namespace

const Language& ScriptLanguage() {
    // Built on the first call; C++ makes this initialisation happen once, even with several
    // threads.
    static const Language language = Gather();
    return language;
}

}  // namespace emulator
