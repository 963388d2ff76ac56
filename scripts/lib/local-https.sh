# shellcheck shell=bash
# An HTTPS server on 127.0.0.1:443 for the fresh-system runs and the
# benchmark: a certificate authority made for the occasion and nginx serving
# one directory. Sourced; needs openssl and nginx, and root (port 443).

# local_https_certs DIR HOST...: DIR/ca.pem, the authority to trust, and
# DIR/server.pem with DIR/server.key, a certificate it issued for every HOST.
local_https_certs() {
  local dir=$1 san="" host
  shift
  for host in "$@"; do san+="DNS:$host,"; done
  mkdir -p "$dir"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Tavrin Test CA" \
    -keyout "$dir/ca.key" -out "$dir/ca.pem" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=$1" \
    -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "${san%,}" \
    >"$dir/server.ext"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial \
    -days 2 -extfile "$dir/server.ext" -out "$dir/server.pem" 2>/dev/null
}

# local_https_start DIR ROOT [LISTEN]: nginx on LISTEN (default
# 127.0.0.1:443; "443" takes every address of the network namespace) with
# the certificate in DIR, serving the files of ROOT; its configuration, pid
# and error log go to DIR/nginx. Fails when nginx does not start.
local_https_start() {
  local dir=$1 root=$2 listen=${3:-127.0.0.1:443} state=$1/nginx
  mkdir -p "$state"
  # Limits a benchmark row may set (and reload nginx): none to begin with.
  : >"$state/limits.conf"
  cat >"$state/nginx.conf" <<CONF
user root;
worker_processes 1;
pid $state/pid;
error_log $state/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  default_type application/octet-stream;
  client_body_temp_path $state;
  proxy_temp_path $state;
  fastcgi_temp_path $state;
  uwsgi_temp_path $state;
  scgi_temp_path $state;
  # What limits.conf may use: the connections of one client address.
  limit_conn_zone \$binary_remote_addr zone=perclient:1m;
  server {
    listen $listen ssl;
    ssl_certificate $dir/server.pem;
    ssl_certificate_key $dir/server.key;
    root $root;
    include $state/limits.conf;
  }
}
CONF
  nginx -c "$state/nginx.conf" -p "$state" -e "$state/error.log"
}

# local_https_stop DIR: ends the nginx that local_https_start DIR started.
local_https_stop() {
  [[ -f $1/nginx/pid ]] && kill "$(cat "$1/nginx/pid")" 2>/dev/null
  return 0
}
