// A one-field Java Swing application: a JTextField in a frame with the given title, on the AWT
// toolkit's X11 part (WM_CLASS "sun-awt-X11-XFramePeer"). After every change of the field it writes
// the field's whole text (UTF-8) to the output file, whole, by a rename, so a reader never sees half
// of it. SIGUSR1 empties the field (which writes the empty text). Run as a single source file:
//   java SwingField.java <output file> <title>
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import javax.swing.JFrame;
import javax.swing.JTextField;
import javax.swing.SwingUtilities;
import javax.swing.event.DocumentEvent;
import javax.swing.event.DocumentListener;

public class SwingField {
  private static void publish(Path out, String text) {
    try {
      Path part = out.resolveSibling(out.getFileName() + ".part");
      Files.write(part, text.getBytes(StandardCharsets.UTF_8));
      Files.move(part, out, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
    } catch (IOException e) {
      System.err.println("cannot write " + out + ": " + e);
    }
  }

  public static void main(String[] args) throws Exception {
    Path out = Path.of(args[0]);
    String title = args[1];
    SwingUtilities.invokeAndWait(() -> {
      JFrame frame = new JFrame(title);
      JTextField field = new JTextField(60);
      field.getDocument().addDocumentListener(new DocumentListener() {
        public void insertUpdate(DocumentEvent e) { publish(out, field.getText()); }
        public void removeUpdate(DocumentEvent e) { publish(out, field.getText()); }
        public void changedUpdate(DocumentEvent e) { publish(out, field.getText()); }
      });
      sun.misc.Signal.handle(new sun.misc.Signal("USR1"), signal -> SwingUtilities.invokeLater(() -> {
        field.setText("");
        publish(out, field.getText());
      }));
      frame.setDefaultCloseOperation(JFrame.EXIT_ON_CLOSE);
      frame.add(field);
      frame.pack();
      publish(out, "");
      frame.setVisible(true);
      field.requestFocusInWindow();
    });
  }
}
