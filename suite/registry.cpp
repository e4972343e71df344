/*
 * Gathers the suite's cases into one fixed array of entry pointers, in name order, and hands them
 * out read-only through case_registry. Adding a case means declaring its entry in cases.h,
 * inserting its address here in sorted place, and updating the count in registry.h.
 */
#include "registry.h"

#include "cases/cases.h"

namespace {

// Pointers, not copies: the entries are made when their files start up.
const harness::CaseEntry* const registry[] = {
    &deferred_send_does_not_wake_idle_poll_entry,
    &native_cleanup_session_empty_entry,
    &native_deliver_entry,
    &native_deliver_no_target_entry,
    &native_deliver_with_both_args_backward_compat_entry,
    &native_deliver_without_from_arg_resolution_error_entry,
    &native_list_empty_entry,
    &native_live_commune_with_explicit_id_entry,
    &native_live_commune_without_self_id_resolution_error_entry,
    &native_live_psyche_download_without_self_id_resolution_error_entry,
    &native_live_signoff_with_true_as_first_arg_entry,
    &native_poll_and_deliver_entry,
    &native_reboot_without_id_resolution_error_entry,
    &native_reply_entry,
    &native_reply_without_my_id_resolution_error_entry,
    &native_send_without_from_resolution_error_entry,
    &native_session_resume_empty_entry,
    &native_session_resume_skip_worker_entry,
    &native_setup_entry,
    &native_spool_fallback_entry,
    &native_stop_all_entry,
    &native_stop_nonexistent_entry,
};

}  // namespace

// The span views the static array itself, so it stays valid for the whole run; its length, 22,
// comes from the array's bound.
std::span<const harness::CaseEntry* const> case_registry() { return registry; }
