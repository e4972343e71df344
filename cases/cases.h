// The suite's cases, one file per group; each file reads like the table of
// what it checks.
#pragma once

#include "fixture/checks.h"
#include "fixture/command.h"
#include "fixture/home.h"
#include "fixture/poll_child.h"
#include "harness/harness.h"

// Registry entries, defined next to their cases by HARNESS_CASE.
extern const harness::CaseEntry deferred_send_does_not_wake_idle_poll_entry;
// Defined by HARNESS_CASE(native_cleanup_session_empty) in cases/lifecycle.cpp; each name here is
// its case's name with "_entry" added, and the lines are kept in alphabetical order.
extern const harness::CaseEntry native_cleanup_session_empty_entry;
// Defined by HARNESS_CASE(native_deliver) in cases/delivery.cpp; a new case needs its own line
// here beside these.
extern const harness::CaseEntry native_deliver_entry;
extern const harness::CaseEntry native_deliver_no_target_entry;
extern const harness::CaseEntry native_deliver_with_both_args_backward_compat_entry;
extern const harness::CaseEntry native_deliver_without_from_arg_resolution_error_entry;
extern const harness::CaseEntry native_list_empty_entry;
// The live entries come from cases/live.cpp, where every command runs with VESK_SESSION_ID
// removed.
extern const harness::CaseEntry native_live_commune_with_explicit_id_entry;
extern const harness::CaseEntry native_live_commune_without_self_id_resolution_error_entry;
extern const harness::CaseEntry native_live_psyche_download_without_self_id_resolution_error_entry;
extern const harness::CaseEntry native_live_signoff_with_true_as_first_arg_entry;
extern const harness::CaseEntry native_poll_and_deliver_entry;
// Reboot's entry sits with the other resolution cases in cases/identity.cpp.
extern const harness::CaseEntry native_reboot_without_id_resolution_error_entry;
extern const harness::CaseEntry native_reply_entry;
extern const harness::CaseEntry native_reply_without_my_id_resolution_error_entry;
extern const harness::CaseEntry native_send_without_from_resolution_error_entry;
extern const harness::CaseEntry native_session_resume_empty_entry;
extern const harness::CaseEntry native_session_resume_skip_worker_entry;
// Defined in cases/lifecycle.cpp, where the setup case also checks the ready file that the perch
// leaves on disk.
extern const harness::CaseEntry native_setup_entry;
extern const harness::CaseEntry native_spool_fallback_entry;
extern const harness::CaseEntry native_stop_all_entry;
extern const harness::CaseEntry native_stop_nonexistent_entry;
