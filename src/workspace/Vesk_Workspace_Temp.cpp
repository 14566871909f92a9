// The shelf cache of workspace changelists and the names of temporary copies (see the header).
#include "workspace/Vesk_Workspace_Temp.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_set>

#include "Debug_Helper.h"
#include "Utf8.h"
#include "base/Vesk_Log.h"
#include "base/Vesk_Print.h"
#include "store/Vesk_Asset.h"
#include "store/Vesk_Project.h"
#include "workspace/Vesk_Workspace.h"

// =================================================================================================
// Shelf cache
// =================================================================================================

void vesk_workspace_rebuild_shelf_cache(const Vesk_Workspace *workspace, Vesk_Project *project,
                                        const Vesk_Workspace_Changelist *ws_cl) {
    (void)workspace;
    // The changelist comes in as const, yet its cache is written here: the cache is display state,
    // not part of what the changelist holds.
    if (ws_cl->shelf_id.cl_id == 0) {
        ws_cl->ui.shelf_cache.reset();
        return;
    }
    vesk_log(Vesk_Log_Level::DEBUG, "Rebuilding % shelf cache", vesk_shelf_id_tprint(ws_cl->shelf_id));
    // The list is emptied before the lookups below, not after them. Each early return then leaves
    // an empty cache instead of the ids of an earlier shelved revision.
    if (ws_cl->ui.shelf_cache)
        ws_cl->ui.shelf_cache->missing_asset_ids.clear();
    else
        ws_cl->ui.shelf_cache = std::make_unique<Vesk_Workspace_Changelist_Ui_Shelf_Cache>();
    if (!project) return;
    Vesk_Changelist *cl = vesk_project_get_cl(project, ws_cl->shelf_id.cl_id);
    if (!cl) return;
    const Vesk_Changelist_Revision *revision = vesk_project_load_cl_revision(project, cl, ws_cl->shelf_id.cl_revision);
    if (!revision) return;

    // A set difference: begin with every asset the shelved revision changes, then strike out those
    // the changelist still holds. With changes to assets 9, 3 and 7 and a file of asset 3 in the
    // changelist, 7 and 9 remain.
    std::unordered_set<uint32_t> missing;
    missing.reserve(revision->changes.size());
    for (const Vesk_Asset_Change &change : revision->changes) missing.insert(change.asset_id);
    for (const Vesk_Workspace_File *ws_file : ws_cl->files)
        if (ws_file->db_fs_data.asset_id != 0) missing.erase(ws_file->db_fs_data.asset_id);
    std::vector<uint32_t> &ids = ws_cl->ui.shelf_cache->missing_asset_ids;
    ids.assign(missing.begin(), missing.end());
    // The set hands out its ids in no defined order; sorting gives the same list for the same
    // content.
    std::sort(ids.begin(), ids.end());
}

// =================================================================================================
// Temporary names
// =================================================================================================

void vesk_file_name_split_extension(std::string_view name, std::string_view &stem, std::string_view &extension) {
    // Only the last dot counts: "a.tar.gz" gives "a.tar" and "gz", ".profile" stays whole, and
    // "notes." gives "notes" with an empty extension. Both results are views into `name` and last
    // no longer than its storage.
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        stem = name;
        extension = {};
        return;
    }
    stem = name.substr(0, dot);
    extension = name.substr(dot + 1);
}

namespace {

// The longest file name the file systems we run on take.
constexpr int64_t TEMP_NAME_MAX_BYTES = 255;

// Either folder must end in '/', because the file name is appended to it without a separator.
std::string_view temp_folder(const Vesk_Workspace *workspace, std::string_view temp_path_override) {
    return temp_path_override.empty() ? std::string_view(workspace->temp_path) : temp_path_override;
}

// "<folder><stem>_<tags>[.<ext>]" from a name that the server or the file tree gave: refused (empty)
// unless it is one plain file name, so nothing built from it can leave the folder. The stem is cut
// when the whole name would be too long for the file system.
std::string_view temp_path_talloc(std::string_view folder, std::string_view name, std::string_view tags) {
    // Without a folder the result would be a bare name, which resolves against the process's
    // current directory.
    if (folder.empty()) {
        vesk_log(Vesk_Log_Level::ERROR, "No temporary folder for a copy of %", name);
        return {};
    }
    // The empty test must come first, since back() on an empty view is undefined. It also catches
    // the empty name that asset_name_at gives for an asset without a name.
    if (name.empty() || name.back() == '/' || !vesk_asset_name_is_valid(name)) {
        vesk_log(Vesk_Log_Level::ERROR, "Refusing to name a temporary copy after the unsafe file name '%'", name);
        return {};
    }
    std::string_view stem, extension;
    vesk_file_name_split_extension(name, stem, extension);
    // The bytes that must survive a cut: '_', the tags, and the extension with its dot. For tags
    // "[local][42]" and extension "png" that is 1 + 11 + 1 + 3 = 16, which leaves the stem up to
    // 239 bytes. The folder is not counted, as the limit applies to one name.
    int64_t fixed_bytes = 1 + (int64_t)tags.size() + (extension.empty() ? 0 : 1 + (int64_t)extension.size());
    if ((int64_t)stem.size() + fixed_bytes > TEMP_NAME_MAX_BYTES) {
        // A long extension alone can use up the room: it is then dropped with the stem's cut.
        if (fixed_bytes > TEMP_NAME_MAX_BYTES) {
            extension = {};
            fixed_bytes = 1 + (int64_t)tags.size();
        }
        // The budget cannot go negative once an oversized extension is gone, because the tags are
        // short. Two long names may be cut to the same stem; the asset id in the tags still keeps
        // copies of different assets apart.
        stem = utf8_cut_noalloc(stem, TEMP_NAME_MAX_BYTES - fixed_bytes);
    }
    if (extension.empty()) return vesk_tprint("%0%_%", folder, stem, tags);
    return vesk_tprint("%0%_%.%", folder, stem, tags, extension);
}

// For example "[base][12_3][42]". With changelist and revision in the name, copies of several
// revisions of one asset can lie side by side.
std::string_view remote_tags_talloc(Vesk_Shelf_Id shelf_id, bool is_base, uint32_t asset_id) {
    return vesk_tprint("[%][%_%][%]", is_base ? "base" : "remote", shelf_id.cl_id, shelf_id.cl_revision, asset_id);
}

// No revision appears here, so a later local copy of the same asset under the same name gets the
// same path. Copies for a diff and for a merge differ in their first tag.
std::string_view local_tags_talloc(bool for_merge, uint32_t asset_id) {
    return vesk_tprint("[%][%]", for_merge ? "local_merge" : "local", asset_id);
}

// The asset's name at `cl_id` (0: its newest); an asset without such a name breaks an invariant.
std::string_view asset_name_at(const Vesk_Asset *asset, uint32_t cl_id) {
    // This relies on `names` being ordered from oldest to newest. If the first name dates from
    // changelist 10, a request for 8 finds none, while 12 and 0 both succeed.
    bool has_name = !asset->names.empty() && (cl_id == 0 || asset->names.front().cl_id <= cl_id);
    assert_and_break(has_name, "% has no name at changelist %", vesk_asset_id_tprint(asset->id), cl_id);
    return has_name ? vesk_asset_get_true_name_no_alloc(asset, cl_id) : std::string_view();
}

bool ws_file_has_asset_name(const Vesk_Workspace_File *ws_file) {
    // Untracked files all carry asset id 0, so the tags could not tell two of them with the same
    // name apart.
    bool ok = ws_file->db_fs_data.asset_id != 0 && !ws_file->name.empty();
    assert_and_break(ok, "Temporary copy of '%' which has no asset", ws_file->relative_path);
    return ok;
}

}  // namespace

std::string_view vesk_workspace_get_temp_remote_path_talloc(const Vesk_Workspace *workspace, const Vesk_Asset *asset,
                                                            Vesk_Shelf_Id shelf_id, bool is_base,
                                                            std::string_view temp_path_override) {
    std::string_view name = asset_name_at(asset, shelf_id.cl_id);
    return temp_path_talloc(temp_folder(workspace, temp_path_override), name,
                            remote_tags_talloc(shelf_id, is_base, asset->id));
}

std::string_view vesk_workspace_get_temp_remote_path_talloc(const Vesk_Workspace *workspace,
                                                            const Vesk_Workspace_File *ws_file, Vesk_Shelf_Id shelf_id,
                                                            bool is_base, std::string_view temp_path_override) {
    if (!ws_file_has_asset_name(ws_file)) return {};
    return temp_path_talloc(temp_folder(workspace, temp_path_override), ws_file->name,
                            remote_tags_talloc(shelf_id, is_base, ws_file->db_fs_data.asset_id));
}

std::string_view vesk_workspace_get_temp_local_path_talloc(const Vesk_Workspace *workspace, const Vesk_Asset *asset,
                                                           bool for_merge, std::string_view temp_path_override) {
    // A current changelist of 0 selects the asset's newest name.
    std::string_view name = asset_name_at(asset, workspace->current_cl_id);
    return temp_path_talloc(temp_folder(workspace, temp_path_override), name, local_tags_talloc(for_merge, asset->id));
}

std::string_view vesk_workspace_get_temp_local_path_talloc(const Vesk_Workspace *workspace,
                                                           const Vesk_Workspace_File *ws_file, bool for_merge,
                                                           std::string_view temp_path_override) {
    if (!ws_file_has_asset_name(ws_file)) return {};
    return temp_path_talloc(temp_folder(workspace, temp_path_override), ws_file->name,
                            local_tags_talloc(for_merge, ws_file->db_fs_data.asset_id));
}

std::string_view vesk_workspace_get_temp_merged_path_talloc(const Vesk_Workspace *workspace,
                                                            const Vesk_Workspace_File *ws_file) {
    if (!ws_file_has_asset_name(ws_file)) return {};
    return temp_path_talloc(workspace->temp_path, ws_file->name, vesk_tprint("[merged][%]", ws_file->db_fs_data.asset_id));
}

std::string_view vesk_workspace_create_temp_empty_file(const Vesk_Workspace *workspace) {
    if (workspace->temp_path.empty()) return {};
    // One fixed name is enough for every missing side, since the file is truncated each time it is
    // asked for.
    std::string_view path = vesk_tprint("%empty", workspace->temp_path);
    // Never through a link planted in its place.
    int fd = ::open(std::string(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        vesk_log(Vesk_Log_Level::ERROR, "Failed to open %", path);
        return {};
    }
    ::close(fd);
    // Only the descriptor is closed; the file stays on disk. The path lives in temporary storage,
    // so a caller that keeps it longer must copy it.
    return path;
}
