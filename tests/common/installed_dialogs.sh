#!/bin/sh
# installed_dialogs.sh PROGRAM [ARGUMENTS...]
# Runs a test program as on a machine where zenity, kdialog, xdg-open and
# dbus-send are installed for real, with nothing else done. A real one would
# wait for a person for ever; these record that they were reached and end the
# test program that started them, so a test that reaches one fails at once
# instead of hanging.
installed=$(mktemp -d "${TMPDIR:-/tmp}/corvella-installed-XXXXXX")
trap 'rm -rf "$installed"' EXIT
for program in zenity kdialog xdg-open dbus-send; do
    cat > "$installed/$program" <<SCRIPT
#!/bin/sh
echo "$program \$*" >> "$installed/reached"
kill -TERM \$PPID
exit 1
SCRIPT
    chmod 755 "$installed/$program"
done
PATH="$installed:$PATH" "$@"
status=$?
if [ -e "$installed/reached" ]; then
    echo "The test reached a program that waits for a person:"
    cat "$installed/reached"
    exit 1
fi
exit $status
