# Shared by the engine benchmarks (sourced): a throw-away nginx serving $WORK/www.
# write_nginx_conf WORK LISTEN [EXTRA_HTTP_DIRECTIVES]
write_nginx_conf() {
  cat > "$1/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $1/nginx.pid;
error_log $1/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  ${3:-}
  server { listen $2; root $1/www; }
}
CONF
}

# make_local_ca DIR NAME: a certificate authority of this run (DIR/ca.pem) and a certificate for
# 127.0.0.1 that it signed (DIR/server.pem, DIR/server.key).
make_local_ca() {
  (
    cd "$1"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem -days 2 \
      -subj "/CN=$2" -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" 2>/dev/null
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr -subj "/CN=127.0.0.1" 2>/dev/null
    printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > ext.cnf
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 -extfile ext.cnf 2>/dev/null
  )
}
