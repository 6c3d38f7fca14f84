// The reasons a person reads when a file or the storage fails. The table of
// error codes speaks to whoever reads the log, in English and often in the
// words of the code that failed ("Could not write to file (EDEADLOCK)"); a
// notice gives the reason in the person's language, and the many codes of
// one cause share one text.
#include <errno.h>

#include "utilities/print.h"

// Two mappings lead from a failure code to one of the shared reason texts below: one takes the
// program's own ERR codes, the other takes errno values. Neither builds a string or keeps state;
// each returns the pointer that a text variable holds at the time of the call, so the caller has
// nothing to free. The pointers themselves are not const, so another text can be put in their
// place without touching the mappings. A code with no case of its own still gets a general text.
const char16_t *textReasonUnknown = u"something went wrong that Corvella did not expect";
// Like its neighbours this is a clause without a capital or a full stop, so that it can stand
// inside a longer sentence. A new reason should keep that form.
const char16_t *textReasonNotFound = u"it could not be found";
const char16_t *textReasonCannotOpen = u"it could not be opened";
const char16_t *textReasonCannotRead = u"it could not be read";
const char16_t *textReasonCannotWrite = u"it could not be written";
const char16_t *textReasonNoPermission = u"you are not allowed to write there";
const char16_t *textReasonReadOnlyDisk = u"the disk it is on can only be read";
const char16_t *textReasonNotAFolder = u"part of its path is a file, not a folder";
const char16_t *textReasonNoSuchFolder = u"its folder does not exist";
const char16_t *textReasonNameTooLong = u"its name is too long";
const char16_t *textReasonExists = u"a file of that name is already there";
const char16_t *textReasonDiskFull = u"the disk is full";
const char16_t *textReasonCannotCreateFolder = u"its folder could not be made";
const char16_t *textReasonCannotCreateFile = u"no file could be made there";
const char16_t *textReasonCannotDelete = u"it could not be deleted";
const char16_t *textReasonAlreadyOpen = u"it is already open";
const char16_t *textReasonReadOnly = u"it can only be read";
const char16_t *textReasonDamaged = u"the file is damaged";
const char16_t *textReasonInvalidName = u"the name is not valid";
const char16_t *textReasonAddressNotFound = u"the address could not be found";
const char16_t *textReasonTooOld = u"it was made by a version of Corvella that is too old to read";
const char16_t *textReasonTooNew = u"it was made by a newer Corvella: download the latest version to open it";
const char16_t *textReasonUnknownFormat = u"its format is not one Corvella reads";
const char16_t *textReasonNoMemory = u"there was not enough memory for the picture";
const char16_t *textReasonImageTooBig = u"the picture is too big";

// Families of codes are tested as ranges first, single codes by the switch after them. The codes
// of a family count downwards: its first name is the upper end and its last name the lower one, so
// a code added to a family must lie between the two to be caught.
const char16_t *Std_ErrorWords(int code) {
    // Every code of this range returns from here. ENOSPC becomes "the disk is full", while the
    // plain ERR_COULD_NOT_WRITE_TO_FILE has no case and falls to the general "could not be
    // written".
    if (code <= ERR_COULD_NOT_WRITE_TO_FILE && code >= ERR_COULD_NOT_WRITE_TO_FILE_STRUNCATE) {
        switch (code) {
        case ERR_COULD_NOT_WRITE_TO_FILE_EACCES:
            return textReasonNoPermission;
        case ERR_COULD_NOT_WRITE_TO_FILE_EEXIST:
            return textReasonExists;
        case ERR_COULD_NOT_WRITE_TO_FILE_ENOSPC:
            return textReasonDiskFull;
        case ERR_COULD_NOT_WRITE_TO_FILE_ENOENT:
            return textReasonNoSuchFolder;
        default:
            return textReasonCannotWrite;
        }
    }
    if (code <= ERR_FILE_IS_CORRUPT && code >= ERR_FILE_IS_CORRUPT_8) {
        return textReasonDamaged;
    }
    if (code <= ERR_UNKNOWN_TOKEN && code >= ERR_BAD_ENCODING) {
        return textReasonDamaged;  // the document's text blobs did not read
    }
    // Codes inside the ranges above never get this far, so a case added here for one of them would
    // have no effect.
    switch (code) {
    case ERR_INVALID_FILE_NAME:
    case ERR_INVALID_FILE_NAME_OR_URL:
        return textReasonInvalidName;
    case ERR_COULD_NOT_OPEN_FILE:
        return textReasonCannotOpen;
    // A missing blob is a fault inside the document, so it reads as damage and not as a file that
    // could not be found.
    case ERR_INVALID_BLOB_ID:
    case ERR_COULD_NOT_FIND_BLOB:
        return textReasonDamaged;
    case ERR_COULD_NOT_READ_FILE:
    case ERR_COULD_NOT_READ_FROM_FILE:
    case ERR_COULD_NOT_GET_FILE_SIZE:
        return textReasonCannotRead;
    case ERR_COULD_NOT_FIND_FILE:
    case ERR_COULD_NOT_FIND_FILE_OR_DIRECTORY:
        return textReasonNotFound;
    case ERR_COULD_NOT_CREATE_DIRECTORY:
        return textReasonCannotCreateFolder;
    case ERR_COULD_NOT_CREATE_FILE:
        return textReasonCannotCreateFile;
    case ERR_COULD_NOT_DELETE_FILE:
        return textReasonCannotDelete;
    case ERR_COULD_NOT_DELETE_BLOB:
    case ERR_COULD_REPLACE_EXISTING_FILE:
        return textReasonCannotWrite;
    case ERR_FILE_ALREADY_EXIST:
        return textReasonExists;
    case ERR_FILE_IS_ALREADY_OPEN:
        return textReasonAlreadyOpen;
    case ERR_FILE_IS_READ_ONLY:
        return textReasonReadOnly;
    case ERR_DISK_IS_FULL:
        return textReasonDiskFull;
    case ERR_COULD_NOT_RESOLVE_DNS:
        return textReasonAddressNotFound;
    case ERR_FILE_VERSION_IS_TOO_OLD:
        return textReasonTooOld;
    case ERR_DOWNLOAD_LATEST_VERSION:
        return textReasonTooNew;
    case ERR_FILE_FORMAT_IS_NOT_SUPPORTED:
    case ERR_FILE_FORMAT_DONT_SUPPORT_WRITING:
    case ERR_FILE_FORMAT_DONT_SUPPORT_CURRENT_BPP:
    case ERR_UNKNOWN_FILE_FORMAT:
    case ERR_BAD_IMAGE_TYPE:
        return textReasonUnknownFormat;
    case ERR_ALLOCATING_MEMORY_FOR_IMAGE_FAILED:
        return textReasonNoMemory;
    case ERR_IMAGE_TOO_BIG:
        return textReasonImageTooBig;
    default:
        return textReasonUnknown;
    }
}

// Takes the errno value as an argument, so the caller can save it before other calls overwrite it.
// The fallback here speaks of writing, unlike the one of Std_ErrorWords, so a failed read would
// get a misleading reason.
const char16_t *Std_SystemErrorWords(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
        return textReasonNoPermission;
    case EROFS:
        return textReasonReadOnlyDisk;
    case ENOTDIR:
        return textReasonNotAFolder;
    case ENOENT:
        return textReasonNoSuchFolder;
    case ENAMETOOLONG:
        return textReasonNameTooLong;
    case ENOSPC:
    // A used-up quota stops the person just as a full disk does, even when the disk itself has
    // room left.
    case EDQUOT:
        return textReasonDiskFull;
    case EEXIST:
        return textReasonExists;
    case ENOMEM:
        return textReasonNoMemory;
    default:
        return textReasonCannotWrite;
    }
}
