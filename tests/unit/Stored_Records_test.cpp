// The stored records through their real file texts and byte layouts: the changelist, revision,
// manifest, asset, project, branch, user, tag, lock, vault, login, configuration, preference, GUI
// and workspace files, written byte for byte and read back, with the variations readers accept.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Dv_Serialization.h"
#include "Vesk_Admin_Log.h"
#include "Vesk_Asset.h"
#include "Vesk_Branch.h"
#include "Vesk_Changelist.h"
#include "Vesk_Lock.h"
#include "Vesk_Log.h"
#include "Vesk_Project.h"
#include "Vesk_Server.h"
#include "Vesk_Tag.h"
#include "Vesk_User.h"

// ---- Raw images: sizes and padding bytes ---------------------------------------------------------

// True when the bytes of T's image that are padding are exactly `offsets`.
template <typename T, size_t N>
consteval bool padding_is(const size_t (&offsets)[N]) {
    auto classes = dv_raw_byte_classes_v<T>;
    for (size_t i = 0; i < classes.size(); i++) {
        bool listed = false;
        for (size_t k = 0; k < N; k++) listed = listed || offsets[k] == i;
        if ((classes[i] == Dv_Raw_Byte::PADDING) != listed) return false;
    }
    return true;
}

template <typename T>
consteval bool no_padding() {
    for (Dv_Raw_Byte c : dv_raw_byte_classes_v<T>)
        if (c == Dv_Raw_Byte::PADDING) return false;
    return true;
}

template <typename T, size_t Size>
consteval bool raw_image_of_size() {
    return is_struct_self_contained<T>() && std::is_trivially_copyable_v<T> && sizeof(T) == Size && dv_raw_size<T>() == Size;
}

static_assert(raw_image_of_size<Vesk_Auth_Hash, 32>() && no_padding<Vesk_Auth_Hash>());
static_assert(raw_image_of_size<Vesk_Auth_Token, 56>() && no_padding<Vesk_Auth_Token>());
static_assert(raw_image_of_size<Vesk_Full_Changelist_Id, 12>() && no_padding<Vesk_Full_Changelist_Id>());
static_assert(raw_image_of_size<Vesk_Shelf_Id, 8>() && no_padding<Vesk_Shelf_Id>());
static_assert(raw_image_of_size<Vesk_Changelist_Entry, 28>() && no_padding<Vesk_Changelist_Entry>());
static_assert(raw_image_of_size<Vesk_Changelist_Manifest_Entry, 24>() && no_padding<Vesk_Changelist_Manifest_Entry>());
static_assert(raw_image_of_size<Vesk_Merge, 8>() && padding_is<Vesk_Merge>({5, 6, 7}));
static_assert(raw_image_of_size<Vesk_Lock_Request, 8>() && padding_is<Vesk_Lock_Request>({5, 6, 7}));
static_assert(raw_image_of_size<Vesk_Project_Cl_Edited, 8>() && no_padding<Vesk_Project_Cl_Edited>());
