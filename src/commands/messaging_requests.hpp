// The request records of the mail, MQTT, STOMP, webhook and watchdog commands,
// read by the declarative record reader.
// Plain records; their reading declarations are pure and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "connect/mqtt/mqtt_params.hpp"
#include "connect/stomp/stomp_params.hpp"
#include "connect/webhook/webhook_requests.hpp"
#include "engine/json/record_reader.hpp"
#include "nodes/web/watchdog_check.hpp"

namespace kx {

struct SmtpConfig {
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::string password;
  std::string security;
};

struct MailAttachmentRequest {
  std::string filename;
  std::string content_b64;
  std::string content_type;
};

struct MailSendRequest {
  SmtpConfig smtp;
  std::string from;
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::vector<std::string> bcc;
  std::string subject;
  std::optional<std::string> html;
  std::optional<std::string> text;
  std::vector<MailAttachmentRequest> attachments;
  std::optional<std::string> priority;
};

inline const RecordDecl& json_record(Tag<SmtpConfig>) {
  using R = SmtpConfig;
  static constexpr FieldDecl fields[] = {
      required<&R::host>("host"),         required<&R::port>("port"),
      required<&R::username>("username"), required<&R::password>("password"),
      required<&R::security>("security"),
  };
  static constexpr RecordDecl decl{"SmtpConfig", fields};
  return decl;
}

inline const RecordDecl& json_record(Tag<MailAttachmentRequest>) {
  using R = MailAttachmentRequest;
  static constexpr FieldDecl fields[] = {
      required<&R::filename>("filename"),
      required<&R::content_b64>("content_b64"),
      required<&R::content_type>("content_type"),
  };
  static constexpr RecordDecl decl{"MailAttachmentRequest", fields};
  return decl;
}

inline const RecordDecl& json_record(Tag<MailSendRequest>) {
  using R = MailSendRequest;
  static constexpr FieldDecl fields[] = {
      required<&R::smtp>("smtp"),       required<&R::from>("from"),
      required<&R::to>("to"),           required<&R::cc>("cc"),
      required<&R::bcc>("bcc"),         required<&R::subject>("subject"),
      optional<&R::html>("html"),       optional<&R::text>("text"),
      required<&R::attachments>("attachments"), defaulted<&R::priority>("priority"),
  };
  static constexpr RecordDecl decl{"MailSendRequest", fields};
  return decl;
}

inline const RecordDecl& json_record(Tag<MqttConnectionParams>) {
  using R = MqttConnectionParams;
  static constexpr FieldDecl fields[] = {
      required<&R::host>("host"),
      required<&R::port>("port"),
      required<&R::client_id>("client_id"),
      optional<&R::username>("username"),
      optional<&R::password>("password"),
      required<&R::keep_alive>("keep_alive"),
      required<&R::clean_session>("clean_session"),
      required<&R::use_tls>("use_tls"),
      defaulted<&R::connect_timeout>("connect_timeout"),
  };
  static constexpr RecordDecl decl{"MqttConnectionParams", fields};
  return decl;
}

inline const RecordDecl& json_record(Tag<MqttSubscribeRequest>) {
  using R = MqttSubscribeRequest;
  static constexpr FieldDecl fields[] = {
      required<&R::connection>("connection"),
      required<&R::topic>("topic"),
      required<&R::qos>("qos"),
      required<&R::timeout_ms>("timeout_ms"),
      required<&R::max_messages, UsizeCodec>("max_messages"),
  };
  static constexpr RecordDecl decl{"MqttSubscribeRequest", fields};
  return decl;
}

inline const RecordDecl& json_record(Tag<MqttPublishRequest>) {
  using R = MqttPublishRequest;
  static constexpr FieldDecl fields[] = {
      required<&R::connection>("connection"), required<&R::topic>("topic"),
      required<&R::payload>("payload"),       required<&R::qos>("qos"),
      required<&R::retain>("retain"),
  };
  static constexpr RecordDecl decl{"MqttPublishRequest", fields};
  return decl;
}

inline const RecordDecl& json_record(Tag<StompConnectionParams>) {
  using R = StompConnectionParams;
  static constexpr FieldDecl fields[] = {
      required<&R::host>("host"),         required<&R::port>("port"),
      required<&R::username>("username"), required<&R::password>("password"),
      required<&R::vhost>("vhost"),       required<&R::use_tls>("use_tls"),
  };
  static constexpr RecordDecl decl{"StompConnectionParams", fields};
  return decl;
}

inline const RecordDecl& json_record(Tag<StompSubscribeRequest>) {
  using R = StompSubscribeRequest;
  static constexpr FieldDecl fields[] = {
      required<&R::connection>("connection"),
      required<&R::destination>("destination"),
      required<&R::dest_type>("dest_type"),
      required<&R::ack_mode>("ack_mode"),
      optional<&R::selector>("selector"),
      required<&R::timeout_ms>("timeout_ms"),
      required<&R::max_messages, UsizeCodec>("max_messages"),
      defaulted<&R::prefetch>("prefetch"),
      defaulted<&R::durable_name>("durable_name"),
  };
  static constexpr RecordDecl decl{"StompSubscribeRequest", fields};
  return decl;
}

inline const RecordDecl& json_record(Tag<StompPublishRequest>) {
  using R = StompPublishRequest;
  static constexpr FieldDecl fields[] = {
      required<&R::connection>("connection"),
      required<&R::destination>("destination"),
      required<&R::dest_type>("dest_type"),
      required<&R::payload>("payload"),
      required<&R::persistent>("persistent"),
      required<&R::priority>("priority"),
      required<&R::ttl>("ttl"),
      optional<&R::correlation_id>("correlation_id"),
  };
  static constexpr RecordDecl decl{"StompPublishRequest", fields};
  return decl;
}

inline const RecordDecl& json_record(Tag<WebhookServerStartRequest>) {
  using R = WebhookServerStartRequest;
  static constexpr FieldDecl fields[] = {
      required<&R::resource_id>("resource_id"),
      required<&R::port>("port"),
      required<&R::ip_whitelist>("ip_whitelist"),
  };
  static constexpr RecordDecl decl{"WebhookServerStartRequest", fields};
  return decl;
}

inline const RecordDecl& json_record(Tag<WebhookSubscribeRequest>) {
  using R = WebhookSubscribeRequest;
  static constexpr FieldDecl fields[] = {
      required<&R::resource_id>("resource_id"),
      required<&R::node_id>("node_id"),
      required<&R::path>("path"),
      required<&R::secret>("secret"),
      required<&R::sig_header>("sig_header"),
      required<&R::sig_algo>("sig_algo"),
      required<&R::dedup_ttl_sec>("dedup_ttl_sec"),
      required<&R::max_buffer, UsizeCodec>("max_buffer"),
      required<&R::overflow>("overflow"),
  };
  static constexpr RecordDecl decl{"WebhookSubscribeRequest", fields};
  return decl;
}

inline const RecordDecl& json_record(Tag<WebhookResponderStartRequest>) {
  using R = WebhookResponderStartRequest;
  static constexpr FieldDecl fields[] = {
      required<&R::node_id>("node_id"),
      required<&R::port>("port"),
      required<&R::path>("path"),
      required<&R::methods>("methods"),
      required<&R::headers>("headers"),
      defaulted<&R::expose_body>("expose_body"),
  };
  static constexpr RecordDecl decl{"WebhookResponderStartRequest", fields};
  return decl;
}

inline const RecordDecl& json_record(Tag<WatchdogCheckRequest>) {
  using R = WatchdogCheckRequest;
  static constexpr FieldDecl fields[] = {
      required<&R::url>("url"),
      required<&R::method>("method"),
      required<&R::header_name>("header_name"),
      required<&R::header_value>("header_value"),
      required<&R::match_mode>("match_mode"),
      required<&R::auth_type>("auth_type"),
      required<&R::auth_value>("auth_value"),
      required<&R::timeout_sec>("timeout_sec"),
  };
  static constexpr RecordDecl decl{"WatchdogCheckRequest", fields};
  return decl;
}

}  // namespace kx
