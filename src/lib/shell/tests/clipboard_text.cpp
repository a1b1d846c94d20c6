// clipboard-text: prints the text on the display's clipboard (the CLIPBOARD selection), for the
// tests that check what the window's Copy buttons put there. Exits 1 when it holds no text.
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "clipboard-text: cannot open the display\n");
    return 2;
  }
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  if (!text) return 1;
  std::fputs(text, stdout);
  g_free(text);
  return 0;
}
