/*
 * Builds the dialog that asks for the name, folder, type, password and volume size of a new
 * archive, and checks the answers. The construct function copies the action's type list, fills the
 * combo box and restores the stored settings before it connects any signal. After that a change of
 * type goes through update_capabilities, which caches what the type can do and ends in
 * update_sensitivity. The getters combine those cached flags with the widgets' current state, so
 * they follow the type on show. om_new_archive_dialog_get_file does the validation and tells the
 * user itself what is wrong, and unmapping the dialog stores the choices for the next one.
 */
#include "om-new-archive-dialog.h"

#include <cerrno>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <vector>
#include <glib/gi18n.h>
#include "file-utils.h"
#include "glib-utils.h"
#include "gtk-utils.h"
#include "om-init.h"

namespace {

// A double, so that dividing a stored byte count by it keeps the fraction: 1572864 bytes become
// 1.5 and not 1.
constexpr double BYTES_PER_MB = 1048576.0;

// Indexed directly by OmNewArchiveAction, so the rows must stay in the order of that enum. Each
// types list ends at -1. The labels are only marked for translation here and translated when the
// button is made.
constexpr struct {
	int        *types;
	const char *ok_label;
} action_info[] = {
	{ create_type, N_("C_reate") },            /* OM_NEW_ARCHIVE_ACTION_NEW_MANY_FILES */
	{ single_file_save_type, N_("C_reate") },  /* OM_NEW_ARCHIVE_ACTION_NEW_SINGLE_FILE */
	{ save_type, N_("_Save") },                /* OM_NEW_ARCHIVE_ACTION_SAVE_AS */
};

/* Columns of the type list. */
enum {
	// These numbers address the list store that the combo box brings along from the builder file,
	// so their order and types must match the columns of that store.
	TYPE_COLUMN_EXTENSION,
	TYPE_COLUMN_LABEL,
	TYPE_COLUMN_ROW,  /* row of mime_type_desc; -1 for the separator */
};

/* The names users know the types by; the common ones come first in the list,
 * in this order, the others follow sorted by extension. */
constexpr struct {
	const char *mime_type;
	const char *name;
	// The rows marked true must stay together at the top of the table, because common_type_rank
	// stops at the first row that is false.
	bool        common;
} type_names[] = {
	{ "application/x-compressed-tar",          N_("Tar compressed with gzip"), true },
	{ "application/zip",                       N_("Zip"), true },
	{ "application/x-7z-compressed",           N_("7-Zip"), true },
	{ "application/x-xz-compressed-tar",       N_("Tar compressed with xz"), true },
	{ "application/x-bzip-compressed-tar",     N_("Tar compressed with bzip2"), true },
	{ "application/x-tar",                     N_("Tar, uncompressed"), true },
	{ "application/epub+zip",                  N_("EPUB book"), false },
	{ "application/x-7z-compressed-tar",       N_("Tar compressed with 7-Zip"), false },
	{ "application/x-ace",                     N_("ACE"), false },
	{ "application/x-alz",                     N_("ALZip"), false },
	{ "application/x-ar",                      N_("Ar"), false },
	{ "application/x-arj",                     N_("ARJ"), false },
	{ "application/x-bzip",                    N_("Bzip2 compressed file"), false },
	{ "application/x-bzip1",                   N_("Bzip compressed file"), false },
	{ "application/x-bzip1-compressed-tar",    N_("Tar compressed with bzip"), false },
	{ "application/vnd.ms-cab-compressed",     N_("Cabinet"), false },
	{ "application/x-cbr",                     N_("Comic book, RAR"), false },
	{ "application/x-cbz",                     N_("Comic book, Zip"), false },
	{ "application/x-cd-image",                N_("Disc image"), false },
	{ "application/x-chrome-extension",        N_("Browser extension"), false },
	{ "application/x-compress",                N_("File compressed with compress"), false },
	{ "application/x-cpio",                    N_("Cpio"), false },
	{ "application/x-deb",                     N_("Debian package"), false },
	{ "application/x-debian-package",          N_("Debian package"), false },
	{ "application/vnd.debian.binary-package", N_("Debian package"), false },
	{ "application/vnd.snap",                  N_("Snap package"), false },
	{ "application/vnd.squashfs",              N_("SquashFS image"), false },
	{ "application/x-ear",                     N_("Java enterprise archive"), false },
	{ "application/x-ms-dos-executable",       N_("Self-extracting archive"), false },
	{ "application/x-gzip",                    N_("Gzip compressed file"), false },
	{ "application/x-java-archive",            N_("Java archive"), false },
	{ "application/x-lha",                     N_("LHA"), false },
	{ "application/x-lrzip",                   N_("Lrzip compressed file"), false },
	{ "application/x-lrzip-compressed-tar",    N_("Tar compressed with lrzip"), false },
	{ "application/x-lz4",                     N_("LZ4 compressed file"), false },
	{ "application/x-lz4-compressed-tar",      N_("Tar compressed with LZ4"), false },
	{ "application/x-lzip",                    N_("Lzip compressed file"), false },
	{ "application/x-lzip-compressed-tar",     N_("Tar compressed with lzip"), false },
	{ "application/x-lzma",                    N_("LZMA compressed file"), false },
	{ "application/x-lzma-compressed-tar",     N_("Tar compressed with LZMA"), false },
	{ "application/x-lzop",                    N_("Lzop compressed file"), false },
	{ "application/x-lzop-compressed-tar",     N_("Tar compressed with lzop"), false },
	{ "application/x-ms-wim",                  N_("Windows image"), false },
	{ "application/x-rar",                     N_("RAR"), false },
	{ "application/x-rpm",                     N_("RPM package"), false },
	{ "application/x-rzip",                    N_("Rzip compressed file"), false },
	{ "application/x-rzip-compressed-tar",     N_("Tar compressed with rzip"), false },
	{ "application/x-tarz",                    N_("Tar compressed with compress"), false },
	{ "application/x-stuffit",                 N_("StuffIt"), false },
	{ "application/x-war",                     N_("Web application archive"), false },
	{ "application/x-xar",                     N_("Xar"), false },
	{ "application/x-xz",                      N_("Xz compressed file"), false },
	{ "application/x-zoo",                     N_("Zoo"), false },
	{ "application/x-zstd-compressed-tar",     N_("Tar compressed with Zstandard"), false },
	{ "application/zstd",                      N_("Zstandard compressed file"), false },
	{ "application/vnd.android.package-archive", N_("Android package"), false },
	{ "application/x-android-app-bundle",      N_("Android app bundle"), false },
	{ "application/x-xpinstall",               N_("Browser add-on"), false },
	{ "application/x-wheel+zip",               N_("Python wheel"), false },
	{ "application/x-nupkg",                   N_("NuGet package"), false },
	{ "application/vsix",                      N_("Visual Studio extension"), false },
};

/* The position of the type among the common ones, or -1. */
int
common_type_rank (const char *mime_type)
{
	// The rank is the row's place in the table: application/zip gives 1, while application/x-cbz
	// gives -1 because the loop ends before reaching it.
	int rank = 0;
	for (const auto &type : type_names) {
		if (!type.common)
			break;
		if (g_str_equal (type.mime_type, mime_type))
			return rank;
		rank++;
	}
	return -1;
}

/* "Tar compressed with gzip (.tar.gz)"; the bare extension for a type
 * without a name here. */
char *
type_label (const OmMimeTypeDescription &desc)
{
	// Several MIME types may share a name, as the Debian ones do; the extension in brackets comes
	// from the registry's description. Either return hands over a new string for the caller to
	// free.
	for (const auto &type : type_names)
		if (g_str_equal (type.mime_type, desc.mime_type))
			return g_strdup_printf (_("%s (%s)"), _(type.name), desc.default_ext);
	return g_strdup (desc.default_ext);
}

/* How new archives of a type are encrypted, told next to the password. */
constexpr struct {
	const char *mime_type;
	const char *note;
} encryption_notes[] = {
	{ "application/zip", N_("Encrypted with AES-256") },
	{ "application/x-cbz", N_("Encrypted with AES-256") },
	{ "application/x-7z-compressed", N_("Encrypted with AES-256") },
};

// Returns a translated string that the caller must not free, or null for a type without a note.
// Null is a useful answer here, as it clears the placeholder and the tooltip in
// update_capabilities.
const char *
encryption_note (const char *mime_type)
{
	for (const auto &row : encryption_notes)
		if (g_strcmp0 (row.mime_type, mime_type) == 0)
			return _(row.note);
	return nullptr;
}

} // namespace

// The three flags repeat the capabilities of the selected type and are refreshed by
// update_capabilities alone; whatever changes the selection must lead there, or the getters answer
// for the previous type.
struct _OmNewArchiveDialog {
	GtkDialog   __parent;
	// Null when the settings schema is not installed, so each use tests it first; the dialog then
	// works without remembering anything.
	GSettings  *settings;
	GtkBuilder *builder;
	/* A sorted copy of the registry's list, which others read in its own order. */
	int         supported_types[OM_TYPE_LIST_SIZE];
	gboolean    can_encrypt;
	gboolean    can_encrypt_header;
	gboolean    can_create_volumes;
	// The archive being converted, or null. It picks the starting type and may not be chosen as
	// the target.
	GFile      *original_file;
	// The dialog's own references to the files that will go into the archive, kept so that the new
	// archive is not one of them.
	GList      *files_to_add;
};

G_DEFINE_TYPE (OmNewArchiveDialog, om_new_archive_dialog, GTK_TYPE_DIALOG)

static GtkWidget *
get_widget (OmNewArchiveDialog *self,
	    const char         *id)
{
	return _gtk_builder_get_widget (self->builder, id);
}

/* The chosen row of mime_type_desc, or -1. */
static int
get_selected_type (OmNewArchiveDialog *self)
{
	GtkComboBox *combo_box = GTK_COMBO_BOX (get_widget (self, "extension_comboboxtext"));
	GtkTreeIter iter;
	// Stays -1 when nothing is active. The separator stores -1 as well, so callers need just one
	// test before indexing mime_type_desc.
	int row = -1;
	if (gtk_combo_box_get_active_iter (combo_box, &iter))
		gtk_tree_model_get (gtk_combo_box_get_model (combo_box), &iter, TYPE_COLUMN_ROW, &row, -1);
	return row;
}

static void
append_type_row (GtkListStore *store,
		 int           row)
{
	// A negative row makes the separator, which has no label. The store copies the strings, so the
	// label can be freed on return.
	g_autofree char *label = (row >= 0) ? type_label (mime_type_desc[row]) : nullptr;
	// Inserting the row together with its values lets views learn of it already filled in. Added
	// empty first, a separator would briefly hold row 0 and look like an ordinary type.
	gtk_list_store_insert_with_values (store, nullptr, -1,
					   TYPE_COLUMN_EXTENSION, (row >= 0) ? mime_type_desc[row].default_ext : "",
					   TYPE_COLUMN_LABEL, label,
					   TYPE_COLUMN_ROW, row,
					   -1);
}

/* The common types in their own order, a separator, then the others in
 * list order. */
static void
fill_type_list (OmNewArchiveDialog *self)
{
	GtkComboBox *combo_box = GTK_COMBO_BOX (get_widget (self, "extension_comboboxtext"));
	GtkListStore *store = GTK_LIST_STORE (gtk_combo_box_get_model (combo_box));
	// The plus sign turns the lambda into the plain function pointer that GTK expects, which works
	// as long as it captures nothing.
	gtk_combo_box_set_row_separator_func (combo_box, +[] (GtkTreeModel *model, GtkTreeIter *iter, gpointer) -> gboolean {
		int row = 0;
		gtk_tree_model_get (model, iter, TYPE_COLUMN_ROW, &row, -1);
		return row < 0;
	}, nullptr, nullptr);

	std::vector<int> common;
	std::vector<int> others;
	// The source list is already sorted by extension, and splitting it front to back keeps that
	// order within the second group.
	for (int i = 0; self->supported_types[i] != -1; i++) {
		const int row = self->supported_types[i];
		(common_type_rank (mime_type_desc[row].mime_type) >= 0 ? common : others).push_back (row);
	}
	// Replaces the extension order by the table's order: zip has rank 1 and the gzip tar rank 0,
	// so the gzip tar comes first whatever their extensions are.
	std::stable_sort (common.begin (), common.end (), [] (int a, int b) {
		return common_type_rank (mime_type_desc[a].mime_type) < common_type_rank (mime_type_desc[b].mime_type);
	});
	for (int row : common)
		append_type_row (store, row);
	// With one group empty the separator would stand at an end of the list, where it divides
	// nothing.
	if (!common.empty () && !others.empty ())
		append_type_row (store, -1);
	for (int row : others)
		append_type_row (store, row);
}

/* Selects the first type of that extension; FALSE when none has it. */
static gboolean
select_type_by_extension (OmNewArchiveDialog *self,
			  const char         *extension)
{
	// Null is an ordinary argument: there may be no original archive, its name may have no known
	// extension, or there may be no settings to read one from.
	if (extension == nullptr)
		return FALSE;
	GtkComboBox *combo_box = GTK_COMBO_BOX (get_widget (self, "extension_comboboxtext"));
	GtkTreeModel *model = gtk_combo_box_get_model (combo_box);
	GtkTreeIter iter;
	for (gboolean valid = gtk_tree_model_get_iter_first (model, &iter); valid; valid = gtk_tree_model_iter_next (model, &iter)) {
		int row = -1;
		gtk_tree_model_get (model, &iter, TYPE_COLUMN_ROW, &row, -1);
		// The separator must be skipped before the comparison, since its -1 would index in front
		// of mime_type_desc.
		if ((row >= 0) && g_str_equal (mime_type_desc[row].default_ext, extension)) {
			gtk_combo_box_set_active_iter (combo_box, &iter);
			return TRUE;
		}
	}
	return FALSE;
}

static gboolean
toggle_is_active (OmNewArchiveDialog *self,
		  const char         *id)
{
	return gtk_toggle_button_get_active (GTK_TOGGLE_BUTTON (get_widget (self, id)));
}

static double
get_volume_size_in_bytes (OmNewArchiveDialog *self)
{
	// Whole bytes, rounded down: 1.5 gives 1572864, and 0.1 gives 104857 rather than 104857.6. It
	// stays a double because the product may exceed an int; callers limit it before converting.
	return std::floor (gtk_spin_button_get_value (GTK_SPIN_BUTTON (get_widget (self, "volume_spinbutton"))) * BYTES_PER_MB);
}

// Brings the widgets in line with the name, the volume check button and can_encrypt_header. It
// reads that flag and does not compute it, so update_capabilities has to set it first.
static void
update_sensitivity (OmNewArchiveDialog *self)
{
	const char *name = gtk_entry_get_text (GTK_ENTRY (get_widget (self, "filename_entry")));
	gtk_dialog_set_response_sensitive (GTK_DIALOG (self), GTK_RESPONSE_OK, !_g_utf8_all_spaces (name));

	GtkWidget *encrypt_header_button = get_widget (self, "encrypt_header_checkbutton");
	// The inconsistent look hides the tick without changing the button's active state, so the
	// user's choice is back when a type that can encrypt its header is selected again.
	gtk_toggle_button_set_inconsistent (GTK_TOGGLE_BUTTON (encrypt_header_button), !self->can_encrypt_header);
	gtk_widget_set_sensitive (encrypt_header_button, self->can_encrypt_header);

	gtk_widget_set_sensitive (get_widget (self, "volume_spinbutton"), toggle_is_active (self, "volume_checkbutton"));
}

static void
update_capabilities (OmNewArchiveDialog *self)
{
	const int type = get_selected_type (self);
	// Without a selected type there are no capabilities, which turns all three flags off.
	const OmArchiveCaps caps = (type >= 0) ? mime_type_desc[type].capabilities : 0;

	self->can_encrypt = (caps & OM_ARCHIVE_CAN_ENCRYPT) != 0;
	self->can_encrypt_header = (caps & OM_ARCHIVE_CAN_ENCRYPT_HEADER) != 0;
	self->can_create_volumes = (caps & OM_ARCHIVE_CAN_CREATE_VOLUMES) != 0;

	gtk_widget_set_sensitive (get_widget (self, "password_label"), self->can_encrypt);
	gtk_widget_set_sensitive (get_widget (self, "password_entry"), self->can_encrypt);
	// Indexing by type needs no test of its own: can_encrypt can be true only if type was at least
	// 0 above.
	const char *note = self->can_encrypt ? encryption_note (mime_type_desc[type].mime_type) : nullptr;
	gtk_entry_set_placeholder_text (GTK_ENTRY (get_widget (self, "password_entry")), note);
	gtk_widget_set_tooltip_text (get_widget (self, "password_entry"), note);
	gtk_widget_set_sensitive (get_widget (self, "volume_box"), self->can_create_volumes);

	// Comes last because it reads the can_encrypt_header value set above.
	update_sensitivity (self);
}

static void
om_new_archive_dialog_finalize (GObject *object)
{
	OmNewArchiveDialog *self = OM_NEW_ARCHIVE_DIALOG (object);

	g_clear_object (&self->settings);
	// Needs no null check, unlike the settings, since init creates the builder for every dialog.
	g_object_unref (self->builder);
	g_clear_object (&self->original_file);
	_g_object_list_unref (self->files_to_add);

	G_OBJECT_CLASS (om_new_archive_dialog_parent_class)->finalize (object);
}

// Saving happens as the dialog leaves the screen, while its widgets can still be read; finalize
// would be too late for that. It does not look at the response, so the choices of a cancelled
// dialog are remembered too.
static void
om_new_archive_dialog_unmap (GtkWidget *widget)
{
	OmNewArchiveDialog *self = OM_NEW_ARCHIVE_DIALOG (widget);

	if (self->settings != nullptr) {
		g_settings_set_boolean (self->settings, "encrypt-header", toggle_is_active (self, "encrypt_header_checkbutton"));
		// The setting is an int, so larger sizes are cut to G_MAXINT before the cast: 3000 MB is
		// 3145728000 bytes and is stored as 2147483647. Casting the double unlimited would be
		// undefined.
		g_settings_set_int (self->settings, "volume-size", static_cast<int> (std::fmin (get_volume_size_in_bytes (self), G_MAXINT)));
		const int type = get_selected_type (self);
		// Without a selected type the extension stored earlier is kept.
		if (type >= 0)
			g_settings_set_string (self->settings, "default-extension", mime_type_desc[type].default_ext);
	}

	GTK_WIDGET_CLASS (om_new_archive_dialog_parent_class)->unmap (widget);
}

static void
om_new_archive_dialog_class_init (OmNewArchiveDialogClass *klass)
{
	G_OBJECT_CLASS (klass)->finalize = om_new_archive_dialog_finalize;
	GTK_WIDGET_CLASS (klass)->unmap = om_new_archive_dialog_unmap;
}

static void
om_new_archive_dialog_init (OmNewArchiveDialog *self)
{
	self->settings = _g_settings_new_if_schema_installed ("org.tenvo.Ombrix.Dialogs.New");
	self->builder = _gtk_builder_new_from_resource ("new-archive-dialog.ui");
	// An empty list until construct fills it, so that a loop looking for the -1 stops at once.
	self->supported_types[0] = -1;
}

// Does the setup that needs the caller's arguments, once per dialog and right after its creation.
// The order matters: the type list must be sorted before it fills the combo box, and the selection
// must be made before the capabilities are read from it.
static void
construct (OmNewArchiveDialog *self,
	   OmNewArchiveAction  action,
	   GFile              *folder,
	   const char         *default_name,
	   GFile              *original_file)
{
	gtk_window_set_resizable (GTK_WINDOW (self), FALSE);
	gtk_container_set_border_width (GTK_CONTAINER (self), 5);
	gtk_container_add (GTK_CONTAINER (gtk_dialog_get_content_area (GTK_DIALOG (self))), get_widget (self, "content"));
	gtk_dialog_add_button (GTK_DIALOG (self), _("_Cancel"), GTK_RESPONSE_CANCEL);
	gtk_dialog_add_button (GTK_DIALOG (self), _(action_info[action].ok_label), GTK_RESPONSE_OK);
	gtk_dialog_set_default_response (GTK_DIALOG (self), GTK_RESPONSE_OK);

	const int *types = action_info[action].types;
	int n = 0;
	// Copies at most OM_TYPE_LIST_SIZE - 1 entries, which leaves room for the closing -1 even if
	// the source fills its whole array.
	for (; (n < OM_TYPE_LIST_SIZE - 1) && (types[n] != -1); n++)
		self->supported_types[n] = types[n];
	self->supported_types[n] = -1;
	sort_mime_types_by_extension (self->supported_types);

	self->original_file = static_cast<GFile *> (_g_object_ref (original_file));

	GtkEntry *filename_entry = GTK_ENTRY (get_widget (self, "filename_entry"));
	if (default_name != nullptr) {
		const char *ext = get_archive_filename_extension (default_name);
		// The extension points into default_name, so the difference is the length of the part
		// before it: for “photos.tar.gz” with the extension “.tar.gz” that is 6, giving “photos”.
		// The extension is left out because the selected type supplies it later.
		g_autofree char *name = (ext != nullptr) ? g_strndup (default_name, ext - default_name) : g_strdup (default_name);
		gtk_entry_set_text (filename_entry, name);
	}
	gtk_widget_grab_focus (GTK_WIDGET (filename_entry));
	// With the whole suggestion selected, typing replaces it.
	gtk_editable_select_region (GTK_EDITABLE (filename_entry), 0, -1);

	gtk_file_chooser_set_current_folder_file (GTK_FILE_CHOOSER (get_widget (self, "parent_filechooserbutton")),
						  (folder != nullptr) ? folder : _g_file_get_home (),
						  nullptr);
	gtk_expander_set_expanded (GTK_EXPANDER (get_widget (self, "other_options_expander")), FALSE);

	g_autofree char *default_extension = nullptr;
	if (self->settings != nullptr) {
		gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (get_widget (self, "encrypt_header_checkbutton")),
					      g_settings_get_boolean (self->settings, "encrypt-header"));
		/* Nothing stored yet: keep the spin button's own default. */
		const int volume_size = g_settings_get_int (self->settings, "volume-size");
		// The setting is in bytes and the spin button in megabytes: 10485760 shows as 10.
		if (volume_size > 0)
			gtk_spin_button_set_value (GTK_SPIN_BUTTON (get_widget (self, "volume_spinbutton")), volume_size / BYTES_PER_MB);
		default_extension = g_settings_get_string (self->settings, "default-extension");
	}

	/* Save As starts on the type of the archive it converts. */
	fill_type_list (self);
	g_autofree char *original_name = (original_file != nullptr) ? g_file_get_basename (original_file) : nullptr;
	const char *original_extension = (original_name != nullptr) ? get_archive_filename_extension (original_name) : nullptr;
	// The candidates are tried in order and the first match ends the search: the original
	// archive's extension, then the stored one, then the first row. The stored extension may
	// belong to a type that this action does not offer, which is why the last fallback is needed.
	if (!select_type_by_extension (self, original_extension) && !select_type_by_extension (self, default_extension))
		gtk_combo_box_set_active (GTK_COMBO_BOX (get_widget (self, "extension_comboboxtext")), 0);
	GtkWidget *extension_combobox = get_widget (self, "extension_comboboxtext");

	// Called by hand, because the combo box's signal is not connected yet and the selection above
	// reached no handler.
	update_capabilities (self);
	_gtk_entry_use_as_password_entry (GTK_ENTRY (get_widget (self, "password_entry")));

	// Connected after the setup, so that filling in the widgets does not run the handlers on a
	// half-prepared dialog. The swapped form passes the dialog as the first argument, which is the
	// one both handlers take.
	g_signal_connect_swapped (filename_entry, "changed", G_CALLBACK (update_sensitivity), self);
	g_signal_connect_swapped (get_widget (self, "password_entry"), "changed", G_CALLBACK (update_sensitivity), self);
	g_signal_connect_swapped (get_widget (self, "volume_checkbutton"), "toggled", G_CALLBACK (update_sensitivity), self);
	g_signal_connect_swapped (extension_combobox, "changed", G_CALLBACK (update_capabilities), self);
}

GtkWidget *
om_new_archive_dialog_new (const char         *title,
			   GtkWindow          *parent,
			   OmNewArchiveAction  action,
			   GFile              *folder,
			   const char         *default_name,
			   GFile              *original_file)
{
	// The action indexes action_info in construct, so a value outside the enum's range must be
	// stopped here.
	g_return_val_if_fail ((action >= OM_NEW_ARCHIVE_ACTION_NEW_MANY_FILES) && (action <= OM_NEW_ARCHIVE_ACTION_SAVE_AS), nullptr);

	// GtkDialog accepts use-header-bar only during construction, so it has to be passed here and
	// cannot be set in construct.
	auto self = OM_NEW_ARCHIVE_DIALOG (g_object_new (OM_TYPE_NEW_ARCHIVE_DIALOG,
							 "title", title,
							 "transient-for", parent,
							 "use-header-bar", _gtk_settings_get_dialogs_use_header (),
							 nullptr));
	construct (self, action, folder, default_name, original_file);

	return GTK_WIDGET (self);
}

// Replaces the list given before. It has an effect only if called before
// om_new_archive_dialog_get_file, whose check against adding an archive to itself reads it.
void
om_new_archive_dialog_set_files_to_add (OmNewArchiveDialog *self,
					GList              *files)
{
	_g_object_list_unref (self->files_to_add);
	self->files_to_add = _g_object_list_ref (files);
}

/* -- Validation -- */

static void
show_error (OmNewArchiveDialog *self,
	    const char         *primary_text,
	    const char         *secondary_text)
{
	// The text goes through “%s” because it can contain a name typed by the user, where a percent
	// sign must not be read as a format.
	GtkWidget *dialog = _gtk_error_dialog_new (GTK_WINDOW (self), GTK_DIALOG_MODAL, nullptr, primary_text, "%s", secondary_text);
	gtk_dialog_run (GTK_DIALOG (dialog));
	gtk_widget_destroy (dialog);
}

static void
show_creation_error (OmNewArchiveDialog *self,
		     const char         *secondary_text)
{
	show_error (self, _("Could not create the archive"), secondary_text);
}

static gboolean
is_one_of_files_to_add (OmNewArchiveDialog *self,
			GFile              *file)
{
	// Compares locations by URI, since the same file may be represented by different GFile
	// objects.
	g_autofree char *uri = g_file_get_uri (file);
	for (GList *scan = self->files_to_add; scan != nullptr; scan = scan->next) {
		g_autofree char *file_to_add_uri = g_file_get_uri (G_FILE (scan->data));
		if (strcmp (uri, file_to_add_uri) == 0)
			return TRUE;
	}
	return FALSE;
}

/* What the new archive would take the place of: a file of its name, or
 * when it is written in volumes a set of volumes of that name too. */
static GFile *
get_replaced_file (OmNewArchiveDialog *self,
		   GFile              *file)
{
	// Both branches give the caller a reference to release, hence the extra one taken on file. An
	// existing file of the exact name wins over a volume set.
	if (g_file_query_exists (file, nullptr))
		return G_FILE (g_object_ref (file));
	return (om_new_archive_dialog_get_volume_size (self) > 0) ? _g_file_find_volume_set (file) : nullptr;
}

/* TRUE when nothing is in the way, or the user agrees to replace it. */
static gboolean
confirm_replacement (OmNewArchiveDialog *self,
		     GFile              *replaced,
		     GFileInfo          *folder_info)
{
	if (replaced == nullptr)
		return TRUE;

	g_autofree char *display_name = _g_file_get_display_basename (replaced);
	g_autofree char *message = g_strdup_printf (_("A file named “%s” already exists.  Do you want to replace it?"), display_name);
	g_autofree char *secondary_message = g_strdup_printf (_("The file already exists in “%s”.  Replacing it will overwrite its contents."),
							     g_file_info_get_display_name (folder_info));
	GtkWidget *dialog = _gtk_message_dialog_new (GTK_WINDOW (self),
						     GTK_DIALOG_MODAL,
						     message,
						     secondary_message,
						     _("_Cancel"), GTK_RESPONSE_CANCEL,
						     _("_Replace"), GTK_RESPONSE_OK,
						     nullptr);
	const int response = gtk_dialog_run (GTK_DIALOG (dialog));
	gtk_widget_destroy (dialog);
	// Closing the question without choosing a button gives another response, and so counts as a
	// refusal.
	if (response != GTK_RESPONSE_OK)
		return FALSE;

	/* The old file stays until the new archive is complete and takes its
	 * place; only a folder can never be replaced that way. */
	if (g_file_query_file_type (replaced, G_FILE_QUERY_INFO_NONE, nullptr) == G_FILE_TYPE_DIRECTORY) {
		show_error (self, _("Could not delete the old archive."), g_strerror (EISDIR));
		return FALSE;
	}
	return TRUE;
}

// Returns a new reference to the chosen file, or null when the dialog's answers cannot be used or
// the user declines to replace something. Failed checks have been shown to the user by then, so
// the caller need not report them again. mime_type may be null and is written only on success.
GFile *
om_new_archive_dialog_get_file (OmNewArchiveDialog  *self,
				const char         **mime_type)
{
	const char *name = gtk_entry_get_text (GTK_ENTRY (get_widget (self, "filename_entry")));
	g_autoptr (GFile) folder = gtk_file_chooser_get_file (GTK_FILE_CHOOSER (get_widget (self, "parent_filechooserbutton")));
	const int type = get_selected_type (self);
	// Covers a blank name, a missing folder and a missing type with one message; past this point
	// type is a valid index.
	if (_g_utf8_all_spaces (name) || (folder == nullptr) || (type < 0)) {
		show_creation_error (self, _("You have to specify an archive name."));
		return nullptr;
	}

	/* A separator would put the archive in another folder than the one chosen. */
	if (strchr (name, G_DIR_SEPARATOR) != nullptr) {
		g_autofree char *message = g_strdup_printf (_("The name “%s” is not valid because it contains “/”."), name);
		show_creation_error (self, message);
		return nullptr;
	}
	// The name gets the type's extension as it stands: “photos” with “.tar.gz” becomes
	// “photos.tar.gz”.
	g_autofree char *display_name = g_strconcat (name, mime_type_desc[type].default_ext, nullptr);
	g_autoptr (GError) error = nullptr;
	// Fails when the typed name cannot be converted to the file system's encoding. The error
	// variable can serve the query below too, because a failure here returns while it is set.
	g_autoptr (GFile) file = g_file_get_child_for_display_name (folder, display_name, &error);
	if (file == nullptr) {
		show_creation_error (self, error->message);
		return nullptr;
	}

	// Queried once for two uses: the write permission tested below and the folder's display name
	// in the replacement question.
	g_autoptr (GFileInfo) folder_info = g_file_query_info (folder,
							       G_FILE_ATTRIBUTE_ACCESS_CAN_READ ","
							       G_FILE_ATTRIBUTE_ACCESS_CAN_WRITE ","
							       G_FILE_ATTRIBUTE_ACCESS_CAN_EXECUTE ","
							       G_FILE_ATTRIBUTE_STANDARD_DISPLAY_NAME,
							       G_FILE_QUERY_INFO_NONE,
							       nullptr,
							       &error);
	if (folder_info == nullptr) {
		g_warning ("Failed to get permission for extraction dir: %s", error->message);
		/* Without a word the button would seem to do nothing. */
		show_creation_error (self, error->message);
		return nullptr;
	}
	// An attribute that the file system does not report reads as FALSE, so an unknown permission
	// is treated as a missing one.
	if (!g_file_info_get_attribute_boolean (folder_info, G_FILE_ATTRIBUTE_ACCESS_CAN_WRITE)) {
		show_creation_error (self, _("You don’t have permission to create an archive in this folder"));
		return nullptr;
	}
	/* A set of volumes of the new name may be the archive itself. */
	g_autoptr (GFile) replaced = get_replaced_file (self, file);
	// Tested before the replacement question, so that the user is not asked to agree to something
	// that is then refused.
	if ((self->original_file != nullptr)
	    && (g_file_equal (file, self->original_file) || ((replaced != nullptr) && g_file_equal (replaced, self->original_file))))
	{
		show_creation_error (self, _("New name is the same as old one, please type another name."));
		return nullptr;
	}
	if (is_one_of_files_to_add (self, file)) {
		show_creation_error (self, _("You can’t add an archive to itself."));
		return nullptr;
	}
	// The question comes last, once no other check can turn the name down.
	if (!confirm_replacement (self, replaced, folder_info))
		return nullptr;

	// Points to the registry's own string, which the caller must not free.
	if (mime_type != nullptr)
		*mime_type = mime_type_desc[type].mime_type;
	// Takes the reference out of the automatic pointer, which would otherwise release it on
	// return.
	return G_FILE (g_steal_pointer (&file));
}

// Null means that the selected type cannot encrypt, even if text is still in the entry; an empty
// string means that no password was typed. The text belongs to the entry and is valid until its
// contents change.
const char *
om_new_archive_dialog_get_password (OmNewArchiveDialog *self)
{
	if (!self->can_encrypt)
		return nullptr;
	return gtk_entry_get_text (GTK_ENTRY (get_widget (self, "password_entry")));
}

gboolean
om_new_archive_dialog_get_encrypt_header (OmNewArchiveDialog *self)
{
	const char *password = om_new_archive_dialog_get_password (self);
	// The check button keeps its state while insensitive, so a tick made for one type must not
	// count after a switch to a type without header encryption, nor when there is no password.
	return (password != nullptr)
		&& (*password != '\0')
		&& self->can_encrypt_header
		&& toggle_is_active (self, "encrypt_header_checkbutton");
}

// The size in bytes, where 0 asks for a single file; get_replaced_file relies on that to decide
// whether to look for volumes.
guint
om_new_archive_dialog_get_volume_size (OmNewArchiveDialog *self)
{
	if (!self->can_create_volumes || !toggle_is_active (self, "volume_checkbutton"))
		return 0;
	/* The spin button reaches far beyond what the window takes. */
	return static_cast<guint> (std::fmin (get_volume_size_in_bytes (self), G_MAXUINT));
}
