#pragma once

// The refusals of the folder and file checks that every crash-safe journal store reports, in
// this order and under these names, spliced into each store's own case list:
//
//   ZOLVAT_ERROR_CASES(journalMalformed, ioFailure, invalidConfiguration,
//                      ZOLVAT_CRASH_SAFE_JOURNAL_FILE_CASES, compareAndSwapMismatch, readBackMismatch)
#define ZOLVAT_CRASH_SAFE_JOURNAL_FILE_CASES                                                                  \
    directoryUnavailable, directoryNotDirectory, directoryOwnershipMismatch, directoryPermissionsMismatch, \
        journalNotRegular, journalOwnershipMismatch, journalPermissionsMismatch, journalLinkCountMismatch, \
        journalOversized
