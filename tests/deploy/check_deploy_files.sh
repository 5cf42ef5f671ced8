#!/usr/bin/env bash
# The deployment files as their tools read them: the systemd units (the single host,
# the template instantiated for a port, the target) pass `systemd-analyze verify` with
# nothing to say, and nginx accepts deploy/nginx-dovecrest.conf inside an http block
# (`nginx -t`). The units name the installed dovecrestd, which verify requires to
# exist: the copies checked here name the built one instead, nothing else changed.
# Exit 77 (skipped) when a tool is missing.
#   tests/deploy/check_deploy_files.sh BUILT_DOVECRESTD
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dovecrestd=${1:?usage: check_deploy_files.sh BUILT_DOVECRESTD}
PATH=$PATH:/usr/sbin:/sbin
missing=()
command -v systemd-analyze >/dev/null || missing+=(systemd-analyze)
command -v nginx >/dev/null || missing+=(nginx)
if ((${#missing[@]})); then
  echo "skipped: ${missing[*]} not installed (scripts/setup.sh installs systemd and nginx-light)"
  exit 77
fi
work=$(mktemp -d /tmp/dovecrest-deploy-check-XXXXXX)
trap 'rm -rf "$work"' EXIT
status=0

mkdir "$work/units"
for unit in dovecrestd.service dovecrestd@.service dovecrestd.target; do
  sed "s#/usr/local/lib/dovecrest/dovecrestd#$dovecrestd#" "$root/deploy/$unit" >"$work/units/$unit"
done
# A unit that names a missing program fails, so the substitution above is needed and did happen.
if ! grep -q "$dovecrestd" "$work/units/dovecrestd.service" "$work/units/dovecrestd@.service"; then
  echo "FAIL: the units do not start /usr/local/lib/dovecrest/dovecrestd"; status=1
fi
for unit in dovecrestd.service dovecrestd@8081.service dovecrestd.target; do
  if ! output=$(cd "$work/units" && systemd-analyze verify "$work/units/$unit" 2>&1) || [ -n "$output" ]; then
    echo "FAIL: systemd-analyze verify $unit:"; echo "$output"; status=1
  else
    echo "ok: systemd-analyze verify $unit"
  fi
done
# What the units must hold, beyond being valid.
for unit in dovecrestd.service dovecrestd@.service; do
  for line in 'Restart=on-failure' 'PrivateTmp=yes' 'NoNewPrivileges=yes' 'ProtectSystem=strict' \
              'ReadWritePaths=/srv/vantrel/data' 'KillSignal=SIGTERM' 'User=dovecrest'; do
    grep -qx "$line" "$root/deploy/$unit" || { echo "FAIL: $unit lacks $line"; status=1; }
  done
  grep -q '^LimitNOFILE=[0-9]' "$root/deploy/$unit" || { echo "FAIL: $unit sets no LimitNOFILE"; status=1; }
  grep -q -- '--config-dir \${DOVECREST_CONFIG_DIR}' "$root/deploy/$unit" || {
    echo "FAIL: $unit does not take the configuration directory as an option"; status=1; }
done
grep -q -- '--port %i' "$root/deploy/dovecrestd@.service" || { echo "FAIL: the template does not take its port from the instance"; status=1; }

mkdir -p "$work/nginx/logs"
cat >"$work/nginx/nginx.conf" <<NGINX
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  include $root/deploy/nginx-dovecrest.conf;
}
NGINX
if output=$(nginx -t -p "$work/nginx" -c "$work/nginx/nginx.conf" 2>&1); then
  echo "ok: nginx -t"
else
  echo "FAIL: nginx -t:"; echo "$output"; status=1
fi
for directive in 'proxy_next_upstream error timeout http_502 http_503 non_idempotent;' 'keepalive 64;' \
                 'proxy_http_version 1.1;' 'alias /usr/local/share/dovecrest/images/;'; do
  grep -qF "$directive" "$root/deploy/nginx-dovecrest.conf" || { echo "FAIL: nginx-dovecrest.conf lacks $directive"; status=1; }
done
exit "$status"
